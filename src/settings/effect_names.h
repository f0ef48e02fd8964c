#pragma once

#include "common/effect_switches.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The names of the effect switches in the settings file's "filters" map, in
// profiles and in packages' settings: the one place an effect is spelt.
namespace lumivane::settings {

std::string_view effect_name(common::Effect e);
std::optional<common::Effect> effect_named(std::string_view name);

// The file's form of the switches: names and values in the file's order.
using EffectItems = std::vector<std::pair<std::string, bool>>;

// The default switches' names in a new file's order.
const std::vector<std::string>& default_effect_names();

// The switches as listed; names no effect has are kept, in their place.
common::EffectSwitches effects_from_items(const EffectItems& items);
EffectItems effect_items(const common::EffectSwitches& switches);

} // namespace lumivane::settings
