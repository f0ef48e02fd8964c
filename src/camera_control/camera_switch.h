#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "camera_control/camera_controller.h"
#include "camera_control/capability_scan.h"

// Moving the running camera object to another camera or capture format.
namespace lumivane::camera_control {

// The camera and format chosen in the hardware configuration window.
struct SwitchChoice {
    std::string camera_name;
    std::string res_string; // the format text as chosen
    CaptureFormat format;   // width and height as chosen, not capped
    int index = 0;          // device index; 0 for a name that is not listed
};

using IndexOf = std::function<std::optional<int>(const std::string& cam_name)>;

// The choice of the two menus: nullopt for an empty camera name or a
// placeholder format ("Pending ...", "No verified ..."); throws
// std::invalid_argument for a format text of another form.
std::optional<SwitchChoice> read_switch_choice(const std::string& cam_name,
                                               const std::string& res_text,
                                               const IndexOf& index_of);

// "Current (" + the first four characters of the name in upper case + "-" +
// index + "):".
std::string current_prefix_text(const std::string& cam_name, int index);
// "Vid IN <w>x<h>, Vid OUT <out_w>x<out_h>".
std::string cam_status_text(int w, int h, int out_w, int out_h);

// The switch's record in "cam_config.json": "camera_name", "width",
// "height", "codec", "fps", "res_string", then "hardware_profiles" as found;
// every other top-level member goes. A file that cannot be read is left as it
// is; any failure is silent.
void store_camera_choice(const std::filesystem::path& file, const SwitchChoice& choice);

// What the switch does to the rest of the program. Any may be empty.
struct SwitchOps {
    IndexOf index_of;
    // The main window's state for the new camera (names, sizes, output reset,
    // live window off, dropped layers, labels); runs before the hand-over.
    std::function<void(const SwitchChoice&)> prepare;
    // The new camera's saved exposure ("auto_exp", "exp_val"), read before
    // the choice is stored.
    std::function<void(const SwitchChoice&, capture::BootRequest&)> saved_exposure;
    std::function<void(const std::string& cam_name)> load_ranges;
    std::function<void(const SwitchChoice&)> store_choice;
    std::function<void()> close_window;
    // "Select Camera & Resolution": disabled while a switch runs.
    std::function<void(bool enabled)> enable_select;
    // The device change, off the main thread; `done` runs on the main thread.
    std::function<void(const capture::BootRequest&, std::function<void(const SourceResult&)> done)>
        change_source;
    // Once the device change has returned: the new camera's stored profile,
    // then the hardware sync (which saves a profile from the rows, so it
    // comes second and keeps what was restored).
    std::function<void(const std::string& cam_name, int index)> restore_profile;
    std::function<void()> sync_hardware;
};

// `_apply_camera_settings` and its completion. Main thread only.
class CameraSwitch {
public:
    explicit CameraSwitch(SwitchOps ops);
    ~CameraSwitch();
    CameraSwitch(const CameraSwitch&) = delete;
    CameraSwitch& operator=(const CameraSwitch&) = delete;

    // Starts a switch to the menus' choice. False when nothing changed: an
    // empty or placeholder choice, or a switch still running. A malformed
    // format text throws before anything changes.
    bool apply(const std::string& cam_name, const std::string& res_text);
    bool switch_in_progress() const { return in_progress_; }

private:
    void start(const SwitchChoice& choice);
    void check_switch_done(const SwitchChoice& choice, const SourceResult& result);

    SwitchOps ops_;
    bool in_progress_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace lumivane::camera_control
