#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The custom slider ranges of the driver settings dialog: what the typed
// limits become, where they are stored and how a slider
// takes them.
namespace lumivane::camera_control {

struct TypedRange {
    std::string name;
    std::string min_text, max_text;
};
// Each row whose two entries read as finite numbers, as {"min": the smaller,
// "max": the larger} (floats), in the editor's order; other rows are skipped.
nlohmann::ordered_json parse_custom_ranges(const std::vector<TypedRange>& rows);

// Replaces "custom_ranges" of the camera's range entry in "cam_config.json",
// keeping everything else. Only when the file exists; a failure prints
// "Error saving custom ranges to cam_config.json: " and the reason.
void store_custom_ranges(const std::filesystem::path& file, const std::string& cam_name,
                         const nlohmann::ordered_json& ranges);

// What a slider becomes under a range.
struct SafeBounds {
    double from = 0, to = 0;
    int steps = 0;
    std::optional<double> value; // set when the knob moves
};
// The rule for one row: a software-fallback row ("Gamma", "Balance", "Hue"
// while the device lacks the property) takes the range as it is and keeps
// its steps; any other row takes the whole parts with one step per unit
// (at least one). A knob below "min" goes to "min", one above "max" to
// "max", both tested on the knob's value before either move.
SafeBounds safe_bounds(double lo, double hi, bool software_row, int current_steps, double value);

} // namespace lumivane::camera_control
