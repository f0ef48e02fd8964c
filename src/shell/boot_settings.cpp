// The settings operations of the main window: quicksave, save as, profile
// load and the apply of a settings dictionary, over the window's own state.
#include "shell/lumivane.h"

#include "common/console.h"
#include "platform/image_decoder.h"
#include "platform/system.h"
#include "settings/settings_controller.h"
#include "shell/control_feeds.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace lumivane::shell {

using settings::Control;

// What the settings operations read from and write to the window. Keys whose
// controls or readers are not built yet are left to the dictionary, which
// carries them through every save unchanged.
class SettingsBridge : public settings::SettingsHost {
public:
    explicit SettingsBridge(Lumivane& w) : w_(w) {}

    // The camera's record in "cam_config.json" belongs to the camera tab's
    // property rows; nothing to store until they exist.
    void save_current_hardware_profile() override {}

    void collect_settings(settings::SaveInput& in) override {
        for (const auto& d : settings::control_decls()) {
            if (!d.produced)
                continue;
            settings::Json v = get_control(w_, d.id);
            if (!v.is_null())
                in.produced[d.key] = std::move(v);
        }
        // The camera tab's property rows do not exist yet.
        in.camera.cam_name = w_.current_cam_name.value_or("Default Camera");
        in.camera.rows_built = false;
    }

    // First of the plan; the plan sets it again with its held form.
    void set_mirrored(bool on) override {
        w_.inputs.finishing.update([on](auto& f) { f.is_mirrored = on; });
    }

    void apply_settings_plan(const settings::ApplyPlan& plan) override {
        if (plan.filters)
            w_.inputs.filters.update([&](auto& f) { f.items = *plan.filters; });
        set_controls(w_, plan.values);
        // The scan results follow the per-camera merge of the dictionary.
        if (w_.saved_settings.contains(settings::key_of(Control::InterrogationResults)))
            set_control(w_, Control::InterrogationResults,
                        settings::read_control(w_.saved_settings, Control::InterrogationResults,
                                               settings::console_report()));
        load_background(plan.flag(Control::BgApply));
        load_logo();
        load_overlay();
    }

    void sync_camera_hardware() override { w_.sync_camera_hardware(); }
    std::string current_cam_name() const override { return w_.current_cam_name.value_or(""); }

    // The node editor's loaded package and its writer, by their named calls.
    std::string active_qand_path() const override { return w_.active_qand_path(); }
    void resave_pipeline(const std::string& path) override { w_.save_pipeline_package(path); }

private:
    // The picture the plan names, decoded with the placement just set. A
    // background that did not decode is never switched on.
    void load_background(bool apply) {
        BackgroundState& bg = w_.background;
        w_.inputs.modes.update([](auto& m) { m.bg_interactive_mode = false; });
        bg.custom_bg_image.release();
        w_.inputs.background.update([](auto& b) { b.processed_bg.reset(); });
        if (platform::path_exists(bg.custom_bg_path)) {
            try {
                cv::Mat bgra = platform::decode_image_bgra(bg.custom_bg_path);
                cv::cvtColor(bgra, bg.custom_bg_image, cv::COLOR_BGRA2BGR);
                w_.media_layers._update_processed_bg();
            } catch (const std::exception& e) {
                common::console_line(std::string("Error loading background image: ") + e.what());
            }
        }
        const bool active = apply && !bg.custom_bg_image.empty();
        w_.inputs.background.update([active](auto& b) { b.custom_bg_active = active; });
    }

    // A height of -1 follows the width once a logo is decoded; without one
    // it stays as stored.
    void load_logo() {
        const std::string& path = w_.logo.custom_logo_path;
        const bool exists = platform::path_exists(path);
        if (exists)
            w_.media_layers._process_logo_file(path);
        w_.inputs.logo.update([exists](render::inputs::Logo& logo) {
            if (!exists)
                logo.logo_frames = std::make_shared<const ImageList>();
            const bool decoded = logo.logo_frames && !logo.logo_frames->empty();
            if (decoded && logo.logo_current_h == -1)
                logo.logo_current_h =
                    std::max(1.0, std::trunc(logo.logo_current_w * logo.logo_aspect_ratio));
        });
    }

    void load_overlay() {
        const std::string& path = w_.overlay.custom_overlay_path;
        if (platform::path_exists(path))
            w_.media_layers._process_overlay_file(path);
        else
            w_.inputs.overlay.update([](auto& ov) { ov.overlay_img.reset(); });
    }

    Lumivane& w_;
};

namespace {
settings::SettingsController controller_for(Lumivane& w, SettingsBridge& bridge) {
    settings::SettingsContext ctx;
    ctx.saved_settings = &w.saved_settings;
    ctx.settings_file = &w.settings_file;
    ctx.all_sliders = &w.all_sliders;
    ctx.panel = [&w] { return w.panel.get(); };
    ctx.appdata_path = w.appdata_path;
    ctx.window = &w;
    ctx.host = &bridge;
    ctx.default_filters = render::FilterSwitches::default_names();
    return settings::SettingsController(std::move(ctx));
}
} // namespace

bool Lumivane::save_settings(bool skip_qand) {
    SettingsBridge bridge(*this);
    return controller_for(*this, bridge).save_settings(skip_qand);
}

void Lumivane::save_settings() {
    save_settings(false);
}

void Lumivane::save_as_settings() {
    SettingsBridge bridge(*this);
    controller_for(*this, bridge).save_as_settings();
}

void Lumivane::load_settings_file() {
    SettingsBridge bridge(*this);
    controller_for(*this, bridge).load_settings_file();
}

void Lumivane::apply_settings_dict(const nlohmann::ordered_json& new_settings) {
    SettingsBridge bridge(*this);
    controller_for(*this, bridge).apply_settings_dict(new_settings);
}

} // namespace lumivane::shell
