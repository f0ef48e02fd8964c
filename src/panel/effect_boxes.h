#pragma once

#include "panel/widgets.h"

#include <QPointer>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::panel {

// The check boxes that show one effect switch, by its key, in the order they
// were added ("Blur" has four, on four tabs). Main thread only.
class EffectBoxes {
public:
    void add(const std::string& key, CheckBox* box) { boxes_[key].emplace_back(box); }
    // Ticks or unticks every box of the key that still exists, without
    // running its command.
    void show(std::string_view key, bool on) const;

private:
    std::map<std::string, std::vector<QPointer<CheckBox>>, std::less<>> boxes_;
};

} // namespace lumivane::panel
