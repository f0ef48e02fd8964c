/*
 * Turns the limits typed for sliders into a JSON object of ranges and stores such an object under
 * one camera's name in the settings file. The two steps share no state: the parser touches no
 * file, and the store step takes the ranges as they come, without checking them again. Storing
 * reads the whole document, changes one entry in a copy and writes everything back, so the other
 * settings survive.
 */
#include "camera_control/range_editor.h"

#include <algorithm>
#include <cmath>

#include "common/console.h"
#include "common/numtext.h"
#include "settings/cam_config_keys.h"
#include "settings/settings_file.h"
#include "settings/settings_writer.h"

namespace lumivane::camera_control {

namespace {
// Strips spaces and tabs only, for the refusal message; text of nothing else gives an empty
// string.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}
} // namespace

nlohmann::ordered_json
parse_custom_ranges(const std::vector<TypedRange>& rows,
                    const std::function<bool(const std::string& name)>& whole_bounds,
                    std::vector<std::string>* refused) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const TypedRange& row : rows) {
        const std::optional<double> a = common::parse_number(row.min_text);
        const std::optional<double> b = common::parse_number(row.max_text);
        // An endless or undefined bound would give a slider no range at all.
        if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b))
            continue;
        // The two limits may be typed in either order.
        const double lo = std::min(*a, *b), hi = std::max(*a, *b);
        // The cut bounds decide, not the typed distance: 1.1 to 1.9 becomes 1 and 1 and is
        // refused, while 1.9 to 2.1 becomes 1 and 2 and passes. The bounds are stored uncut.
        if ((!whole_bounds || whole_bounds(row.name)) && std::trunc(hi) - std::trunc(lo) < 1) {
            if (refused)
                refused->push_back(row.name + ": " + trimmed(row.min_text) + " to " +
                                   trimmed(row.max_text) +
                                   " leaves no whole-number range; the row keeps its range.");
            continue;
        }
        // A name that occurs twice keeps its first position but takes the later row's limits.
        out[row.name] = {{settings::cam_key(settings::CamKey::RangeMin), lo},
                         {settings::cam_key(settings::CamKey::RangeMax), hi}};
    }
    return out;
}

void store_custom_ranges(const std::filesystem::path& file, const std::string& cam_name,
                         const nlohmann::ordered_json& ranges) {
    const char* const prefix = "Error saving custom ranges to cam_config.json: ";
    try {
        std::error_code ec;
        // With the error code this overload does not throw; a path that cannot be examined counts
        // as absent and ends the call silently.
        if (!std::filesystem::exists(file, ec))
            return; // never created here
        const settings::ReadOutcome read = settings::read_settings_file(file);
        // Stopping here keeps a file that could not be read from being overwritten.
        if (read.error) {
            common::console_line(prefix + *read.error);
            return;
        }
        nlohmann::ordered_json doc = read.dict;
        const char* const profiles_key = settings::cam_key(settings::CamKey::HardwareProfiles);
        nlohmann::ordered_json profiles = nlohmann::ordered_json::object();
        if (auto it = doc.find(profiles_key); it != doc.end())
            profiles = *it;
        if (!profiles.is_object()) {
            common::console_line(std::string(prefix) + "\"" + profiles_key + "\" is not an object");
            return;
        }
        // A camera not yet listed is inserted as null here, and the next check turns it into an
        // empty object.
        nlohmann::ordered_json& entry = profiles[cam_name];
        if (!entry.is_object())
            entry = nlohmann::ordered_json::object();
        entry[settings::cam_key(settings::CamKey::CustomRanges)] = ranges;
        // `entry` points into `profiles`, so it must not be used after this move.
        doc[profiles_key] = std::move(profiles);
        settings::write_file_atomic(file, settings::settings_text(doc));
    } catch (const std::exception& e) {
        common::console_line(prefix + std::string(e.what()));
    }
}

} // namespace lumivane::camera_control
