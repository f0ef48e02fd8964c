#pragma once

#include "platform/video_devices.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Camera discovery and the choice of the start-up camera.
namespace lumivane::shell {

// Name fragments of virtual and capture-software devices, lower case.
const std::vector<std::string>& banned_keywords();
// True when any fragment occurs in the lower-cased name.
bool is_excluded_camera(const std::string& name);

struct CameraList {
    std::vector<std::string> cam_list;
    // Name to device index (the index a capture source opens, so excluded
    // devices leave gaps), in first-seen order; a repeated name keeps its
    // place and takes the later index.
    std::vector<std::pair<std::string, int>> cam_mapping;

    std::optional<int> index_of(const std::string& name) const;
};

// Builds the list from the system's devices, in their order. `enumerate` may
// throw: the list then holds three generic cameras. No devices at all: one
// default camera.
CameraList build_camera_list(const std::function<std::vector<platform::VideoDevice>()>& enumerate);

// The line under "No suitable camera detected!": which file the stand-in
// camera could not play when one is asked for, otherwise the USB advice.
std::string camera_error_advice();

// The camera request left by the camera settings in "cam_config.json".
struct CameraRequest {
    std::string camera_name;
    int width = 1920;  // capped at 1920
    int height = 1080; // capped at 1080
    std::string codec = "MJPG";
    double fps = 30;
    nlohmann::ordered_json hardware_profiles = nlohmann::ordered_json::object();
};

// Reads the request. A missing file is no error. A file that cannot be read
// or parsed prints "Failed to read cam_config.json: " and the error and keeps
// every default; a value of the wrong kind or out of its range prints one
// such line naming the key and keeps that value's default only.
CameraRequest read_cam_config(const std::filesystem::path& file);

struct ExposureProfile {
    std::optional<double> auto_exp;
    std::optional<double> exp_val;
};
// The saved exposure of a camera: the entry "<name>_<index>" (where the camera
// settings write it) before the bare name.
ExposureProfile exposure_profile(const nlohmann::ordered_json& hardware_profiles,
                                 const std::string& name, int index);

struct WorkingSize {
    int w, h;
};
// Each side capped on its own at 1280 x 720.
WorkingSize working_size(int requested_w, int requested_h);

struct CameraChoice {
    std::optional<std::string> name; // none: no usable camera
    int index = 0;
    bool usable = false;
};
// The requested name when it is listed; else the saved index when it is one
// of the listed indices; else the first listed camera; else none.
CameraChoice choose_camera(const CameraList& cameras, const std::string& requested_name,
                           long long saved_cam_index);

} // namespace lumivane::shell
