#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The per-camera records of "cam_config.json": the hardware profile a camera
// had at a device index (written by the profile save, read by the per-camera
// apply) and the custom slider ranges of a camera (read by the range loader).
namespace lumivane::camera_control {

using Json = nlohmann::ordered_json;

// "<name>_<index>".
std::string profile_key(const std::string& name, int index);

// The five members the profile save merges into a camera's entry.
struct HardwareProfile {
    Json auto_exp = true; // as held: true/false or 1/0
    double exp_val = 0;
    std::vector<std::pair<std::string, double>> csb_sets;    // registry keys, values as shown
    std::vector<std::pair<std::string, double>> hw_settings; // property names, unrounded
    std::string res_string = "1280x720 30fps MJPG";
};

// The entry as it is written: csb_sets rounded to 2 decimals (a key named
// twice keeps its last value), hw_settings as given.
Json profile_members(const HardwareProfile& p);

// Merges the profile into its entry and writes the whole file atomically,
// keeping every other member and entry. Every write of the file in this
// process goes through one lock. A file that cannot be read is left as it is
// (the error is returned) unless `replace_unreadable`: it is then moved
// aside under its name + ".unreadable" and a new file is written. Returns the
// error text, empty on success.
std::string save_hardware_profile(const std::filesystem::path& file, const std::string& key,
                                  const HardwareProfile& profile, bool replace_unreadable);

// What a reader finds under "hardware_profiles".
struct EntryRead {
    bool file_found = false;
    std::optional<std::string> error; // unreadable file or a member of the wrong kind
    Json entry = Json::object();      // the entry of the key; {} when absent
};
EntryRead read_profile_entry(const std::filesystem::path& file, const std::string& key);

} // namespace lumivane::camera_control
