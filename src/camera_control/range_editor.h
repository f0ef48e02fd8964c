#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The custom slider ranges of the driver settings dialog: what the typed
// limits become and where they are stored (a slider takes them by
// safe_bounds of camera_properties.h).
namespace lumivane::camera_control {

struct TypedRange {
    std::string name;
    std::string min_text, max_text;
};
// Each row whose two entries read as finite numbers, as {"min": the smaller,
// "max": the larger} (floats), in the editor's order; other rows are skipped.
// A row whose slider takes whole bounds (`whole_bounds`; unset: every row)
// and whose bounds cut to whole numbers leave no span (0.2 to 0.8 would pin
// the slider to 0..0) is refused: skipped, with its message in `refused`.
nlohmann::ordered_json
parse_custom_ranges(const std::vector<TypedRange>& rows,
                    const std::function<bool(const std::string& name)>& whole_bounds = {},
                    std::vector<std::string>* refused = nullptr);

// Replaces "custom_ranges" of the camera's range entry in "cam_config.json",
// keeping everything else. Only when the file exists; a failure prints
// "Error saving custom ranges to cam_config.json: " and the reason.
void store_custom_ranges(const std::filesystem::path& file, const std::string& cam_name,
                         const nlohmann::ordered_json& ranges);

} // namespace lumivane::camera_control
