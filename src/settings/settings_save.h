#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace lumivane::settings {

using Json = nlohmann::ordered_json;

// The current camera's entry in the per-camera profiles.
struct CameraProfileInput {
    std::string cam_name = "Default Camera";
    // Each hardware row's capture-property name and slider value (unrounded).
    std::vector<std::pair<std::string, double>> hw;
    Json auto_exp = true; // as the program holds it: true/false or 1/0
    // False while the camera tab's property rows do not exist: the camera's
    // stored profile is then carried through instead of being replaced.
    bool rows_built = true;
};

// The camera's entry of "Camera_Profiles": each row's property and value,
// then the automatic exposure.
Json camera_profile_entry(const CameraProfileInput& camera);

// What a save gathers from the running program.
struct SaveInput {
    // Values the program produced, by settings key, as the program holds them
    // (a flag set from a check box is 1, one set by the program true). A key
    // the program cannot produce right now (its control does not exist) is
    // left out: its stored value is kept, else the document default is used.
    Json produced = Json::object();
    // Every registered slider in registry order: key and current value.
    std::vector<std::pair<std::string, double>> sliders;
    CameraProfileInput camera;
};

// Keys written in this order when new to the document (the sliders come
// right after the first one).
const std::vector<std::string>& save_key_order();

// The document a save writes: a copy of `saved` with every produced key
// updated in place, slider values rounded to 2 decimals, and the current
// camera's profile replaced whole (other cameras kept). Throws
// std::runtime_error when a value that has no fallback (the speed switch and
// the matting size) is missing: the panel is not built.
Json build_saved_dict(const Json& saved, const SaveInput& in);

} // namespace lumivane::settings
