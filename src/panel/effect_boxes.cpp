#include "panel/effect_boxes.h"

namespace lumivane::panel {

void EffectBoxes::show(common::Effect effect, bool on) const {
    for (const QPointer<CheckBox>& box : boxes_[common::index_of(effect)])
        if (box)
            box->setChecked(on); // commands run on toggled_by_user only
}

} // namespace lumivane::panel
