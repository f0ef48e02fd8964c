// The main window's settings controller and the bridge it sees the window
// through.
#include "shell/lumivane.h"

#include "common/console.h"
#include "platform/image_decoder.h"
#include "platform/system.h"
#include "settings/effect_names.h"
#include "shell/camera_tab.h"
#include "shell/control_feeds.h"
#include "shell/panel_controls.h"
#include "shell/interact_bridge.h"
#include "shell/settings_bridge.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace lumivane::shell {

using settings::Control;

SettingsBridge::SettingsBridge(Lumivane& w, SettingsWindowOps ops) : w_(w), ops_(std::move(ops)) {}

// The settings save stores the camera's record in "cam_config.json" first.
void SettingsBridge::save_current_hardware_profile() {
    if (w_.camera_tab)
        w_.camera_tab->save_current_hardware_profile(std::nullopt, std::nullopt, true);
}

void SettingsBridge::collect_settings(settings::SaveInput& in) {
    for (const auto& d : settings::control_decls()) {
        if (!d.produced)
            continue;
        settings::Json v = get_control(w_, d.id);
        if (!v.is_null())
            in.produced[d.key] = std::move(v);
    }
    // The loaded package is the one the next start restores.
    if (const std::string qand = ops_.active_qand_path(); !qand.empty())
        in.produced[settings::key_of(Control::LoadedQandPath)] = qand;
    in.camera.cam_name = w_.current_cam_name.value_or("Default Camera");
    camera_settings(w_, in.camera);
}

void SettingsBridge::apply_settings_plan(const settings::ApplyPlan& plan) {
    if (plan.filters) {
        const auto loaded = settings::effects_from_items(*plan.filters);
        w_.inputs.filters.publish(loaded);
        // The boxes show the loaded switches, not the ones they were left at.
        if (w_.panel)
            for (std::size_t i = 0; i < common::effect_count; ++i)
                if (loaded.listed(common::effect_at(i)))
                    w_.panel->effect_boxes.show(common::effect_at(i),
                                                loaded.on(common::effect_at(i)));
    }
    set_controls(w_, plan.values);
    // The scan results follow the per-camera merge of the dictionary.
    if (w_.saved_settings.contains(settings::key_of(Control::InterrogationResults)))
        set_control(w_, Control::InterrogationResults,
                    settings::read_control(w_.saved_settings, Control::InterrogationResults,
                                           settings::console_report()));
    load_background(plan.flag(Control::BgApply));
    load_logo();
    load_overlay();
    w_.media_layers.show_layers();
    show_applied_interact(w_);
}

void SettingsBridge::sync_camera_hardware() {
    ops_.sync_camera_hardware();
}

std::string SettingsBridge::current_cam_name() const {
    return w_.current_cam_name.value_or("");
}

// The node editor's loaded package and its writer, by their named calls.
std::string SettingsBridge::active_qand_path() const {
    return ops_.active_qand_path();
}

void SettingsBridge::resave_pipeline(const std::string& path) {
    ops_.save_pipeline_package(path);
}

// The picture the plan names, decoded with the placement just set, off the
// main thread. The old picture goes at once; a background that did not decode
// is never switched on, and the tab shows the layer when the decode arrives.
void SettingsBridge::load_background(bool apply) {
    w_.inputs.modes.update([](auto& m) { m.bg_interactive_mode = false; });
    w_.inputs.background.update([](auto& b) {
        b.processed_bg.reset();
        b.custom_bg_active = false;
    });
    w_.media_layers.background.custom_bg_image.release();
    const std::string path = w_.media_layers.background.custom_bg_path;
    if (!platform::path_exists(path))
        return;
    w_.media_layers._load_image_from_path(path, [&w = w_, apply](bool decoded) {
        const bool active = apply && decoded;
        apply_control(w, Control::BgApply, settings::Json(active));
        w.media_layers.show_layers();
    });
}

// A height of -1 follows the width once a logo is decoded; without one it
// stays as stored.
void SettingsBridge::load_logo() {
    const std::string& path = w_.logo.custom_logo_path;
    const bool exists = platform::path_exists(path);
    auto resolve = [&w = w_, exists] {
        w.inputs.logo.update([exists](render::inputs::Logo& logo) {
            if (!exists)
                logo.logo_frames = std::make_shared<const ImageList>();
            const bool decoded = logo.logo_frames && !logo.logo_frames->empty();
            if (decoded && logo.logo_current_h == -1)
                logo.logo_current_h =
                    std::max(1.0, std::trunc(logo.logo_current_w * logo.logo_aspect_ratio));
        });
    };
    // A large logo GIF takes a while to decode: off the main thread.
    if (exists)
        w_.media_layers.process_logo_file_async(path, resolve);
    else
        resolve();
}

void SettingsBridge::load_overlay() {
    const std::string& path = w_.overlay.custom_overlay_path;
    if (platform::path_exists(path))
        w_.media_layers.process_overlay_file_async(path);
    else
        w_.inputs.overlay.update([](auto& ov) { ov.overlay_img.reset(); });
}

// The window's settings controller is made once, in wire_controllers().
void Lumivane::make_settings_controller() {
    settings_bridge_ = std::make_unique<SettingsBridge>(
        *this,
        SettingsWindowOps{[this] { sync_camera_hardware(); }, [this] { return active_qand_path(); },
                          [this](const std::string& p) { save_pipeline_package(p); }});
    panel::SettingsContext ctx;
    ctx.saved_settings = &saved_settings;
    ctx.settings_file = &settings_file;
    ctx.all_sliders = &all_sliders;
    ctx.panel = [this] { return panel.get(); };
    ctx.appdata_path = &appdata_path;
    ctx.window = this;
    ctx.host = settings_bridge_.get();
    if (!panel_controls)
        panel_controls = std::make_unique<PanelControls>(*this);
    ctx.controls = panel_controls.get();
    ctx.default_filters = settings::default_effect_names();
    settings_controller = std::make_unique<panel::SettingsController>(std::move(ctx));
}

bool Lumivane::save_settings(bool skip_qand) {
    return settings_controller->save_settings(skip_qand);
}

void Lumivane::apply_settings_dict(const nlohmann::ordered_json& new_settings) {
    settings_controller->apply_settings_dict(new_settings);
}

} // namespace lumivane::shell
