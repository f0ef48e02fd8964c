#pragma once

#include "common/effect_switches.h"
#include "panel/widgets.h"

#include <QPointer>

#include <array>
#include <vector>

namespace lumivane::panel {

using common::Effect;

// The check boxes that show one effect switch, by effect, in the order they
// were added (the blur switch has four, on four tabs). Main thread only.
class EffectBoxes {
public:
    void add(common::Effect effect, CheckBox* box) {
        boxes_[common::index_of(effect)].emplace_back(box);
    }
    // Ticks or unticks every box of the effect that still exists, without
    // running its command.
    void show(common::Effect effect, bool on) const;

private:
    std::array<std::vector<QPointer<CheckBox>>, common::effect_count> boxes_;
};

} // namespace lumivane::panel
