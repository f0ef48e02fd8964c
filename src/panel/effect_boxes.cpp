#include "panel/effect_boxes.h"

namespace lumivane::panel {

void EffectBoxes::show(std::string_view key, bool on) const {
    const auto it = boxes_.find(key);
    if (it == boxes_.end())
        return;
    for (const QPointer<CheckBox>& box : it->second)
        if (box)
            box->setChecked(on); // commands run on toggled_by_user only
}

} // namespace lumivane::panel
