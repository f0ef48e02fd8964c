#pragma once

#include "panel/settings_controller.h"

#include <functional>
#include <string>

namespace lumivane::shell {

class Lumivane;

// The window's own operations that the settings need, handed in by the window
// when it wires its controllers.
struct SettingsWindowOps {
    std::function<void()> sync_camera_hardware;
    // The loaded pipeline package's path; empty when none is loaded.
    std::function<std::string()> active_qand_path;
    // Writes the loaded package to the path; throws on failure.
    std::function<void(const std::string&)> save_pipeline_package;
};

// What the settings operations read from and write to the window: its public
// state, and `SettingsWindowOps` for the rest. Keys whose controls or readers
// are not built yet are left to the dictionary, which carries them through
// every save unchanged.
class SettingsBridge : public panel::SettingsHost {
public:
    SettingsBridge(Lumivane& w, SettingsWindowOps ops);

    void save_current_hardware_profile() override;
    void collect_settings(settings::SaveInput& in) override;
    void apply_settings_plan(const settings::ApplyPlan& plan) override;
    void sync_camera_hardware() override;
    std::string current_cam_name() const override;
    std::string active_qand_path() const override;
    void resave_pipeline(const std::string& path) override;

private:
    void load_background(bool apply);
    void load_logo();
    void load_overlay();

    Lumivane& w_;
    SettingsWindowOps ops_;
};

} // namespace lumivane::shell
