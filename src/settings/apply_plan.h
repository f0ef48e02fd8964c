#pragma once

#include "settings/controls.h"
#include "settings/settings_values.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::settings {

using Json = nlohmann::ordered_json;

// What an applied settings document sets outside the slider registry, read
// leniently through the control declarations: a value that cannot be used
// takes its default (one report naming the key), numbers are clamped or
// rejected as their declaration says.
struct ApplyPlan {
    // Every declared control a profile load sets, in the order the load sets
    // them, with the value read.
    std::vector<std::pair<Control, Json>> values;
    // Only when the applied document names them; otherwise left as they are.
    std::optional<bool> performance_on;
    std::optional<OutputSwitches> output;
    // The effect switches in their stored order with every default name
    // completed; nullopt: the running switches stay.
    std::optional<std::vector<std::pair<std::string, bool>>> filters;
    // The edge colour text as a colour for drawing.
    std::array<int, 3> edge_color_bgr{173, 173, 173};

    // The value read for `id`; null when the plan does not set it.
    const Json& value(Control id) const;
    double number(Control id) const { return number_of(value(id)); }
    bool flag(Control id) const { return flag_of(value(id)); }
    std::string text(Control id) const { return text_of(value(id)); }
    std::array<int, 3> bgr(Control id) const { return bgr_of(value(id)); }
    std::array<double, 3> fractions(Control id) const { return fractions_of(value(id)); }
};

// Reads the plan from the merged document (`saved_settings` after the merge)
// and, for the controls declared so, from the applied document itself.
// `default_filters` are the effect names every switch map holds.
ApplyPlan make_apply_plan(const Json& merged, const Json& applied,
                          const std::vector<std::string>& default_filters,
                          const BadValueReport& report);

// The value a registered slider takes from the merged document: a number
// rounded to 2 decimals (halves to even). nullopt when the key is absent or
// null, or (with one report) when its value is no number.
std::optional<double> slider_value(const Json& merged, const std::string& key,
                                   const BadValueReport& report);

} // namespace lumivane::settings
