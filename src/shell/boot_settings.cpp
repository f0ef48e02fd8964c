// The settings operations of the main window: quicksave, save as, profile
// load and the apply of a settings dictionary, over the window's own state.
#include "shell/lumivane.h"

#include "common/console.h"
#include "platform/image_decoder.h"
#include "platform/system.h"
#include "settings/settings_controller.h"

#include <opencv2/imgproc.hpp>

#include <QScreen>

#include <cmath>

namespace lumivane::shell {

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
        using Json = nlohmann::ordered_json;
        Json& p = in.produced;
        p["Interrogation_Results"] = w_.interrogation_results;
        Json filters = Json::object();
        for (const auto& [name, on] : w_.render_state.filters.items())
            filters[name] = on;
        p["filters"] = std::move(filters);
        p["Mirror"] = w_.render_state.is_mirrored.load();
        p["CamIndex"] = w_.current_cam_index.load();
        p["CamName"] = w_.current_cam_name.value_or("");
        p["GUI_Geometry"] = window_geometry();
        p["Face_Mask_Apply"] = w_.render_state.face_mask_active.load();

        const BackgroundState& bg = w_.background;
        p["BG_Path"] = bg.custom_bg_path;
        p["BG_Apply"] = bg.custom_bg_active.load();
        p["BG_Pan_X"] = whole(bg.bg_pan_x.load());
        p["BG_Pan_Y"] = whole(bg.bg_pan_y.load());
        p["BG_Scale_X"] = bg.bg_scale_x.load();
        p["BG_Scale_Y"] = bg.bg_scale_y.load();
        p["BG_Flip_H"] = bg.bg_flip_h.load();

        const LogoState& logo = w_.logo;
        p["Logo_Path"] = logo.custom_logo_path;
        p["Logo_Apply"] = logo.custom_logo_active.load();
        p["Logo_X"] = whole(logo.logo_pos.x.load());
        p["Logo_Y"] = whole(logo.logo_pos.y.load());
        p["Logo_W"] = whole(logo.logo_current_w.load());
        p["Logo_H"] = whole(logo.logo_current_h.load());

        const OverlayState& ov = w_.overlay;
        p["Overlay_Path"] = ov.custom_overlay_path;
        p["Overlay_Apply"] = ov.overlay_active.load();
        p["Overlay_X"] = whole(ov.overlay_pos.x.load());
        p["Overlay_Y"] = whole(ov.overlay_pos.y.load());
        p["Overlay_W"] = whole(ov.overlay_w.load());
        p["Overlay_H"] = whole(ov.overlay_h.load());

        if (auto eye = w_.eye_colour.eye_color_bgr.load())
            p["Eye_Color_BGR"] = *eye;

        // The camera tab's property rows do not exist yet.
        in.camera.cam_name = w_.current_cam_name.value_or("Default Camera");
        in.camera.rows_built = false;
    }

    void set_mirrored(bool on) override { w_.render_state.is_mirrored = on; }

    void apply_settings_plan(const settings::ApplyPlan& plan) override {
        if (plan.filters)
            w_.render_state.filters.assign(*plan.filters);
        w_.render_state.hist_log_mode = plan.hist_log;
        w_.render_state.brb_text_color_bgr.store(plan.brb_text_color_bgr);
        w_.render_state.brb_text_size = plan.brb_text_size;
        w_.eye_colour.eye_color_bgr.store(plan.eye_color_bgr);
        // The scan results follow the per-camera merge of the dictionary.
        auto it = w_.saved_settings.find("Interrogation_Results");
        if (it != w_.saved_settings.end() && it->is_object())
            w_.interrogation_results = *it;
        apply_background(plan.background);
        apply_logo(plan.logo);
        apply_overlay(plan.overlay);
    }

    void sync_camera_hardware() override { w_.sync_camera_hardware(); }
    std::string current_cam_name() const override { return w_.current_cam_name.value_or(""); }

    // The node editor's loaded package and its writer, by their named calls.
    std::string active_qand_path() const override { return w_.active_qand_path(); }
    void resave_pipeline(const std::string& path) override { w_.save_pipeline_package(path); }

private:
    // Pixel values stay integers in the file while they are whole.
    static nlohmann::ordered_json whole(double v) {
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15)
            return static_cast<long long>(v);
        return v;
    }

    // "WxH+X+Y" in device pixels, as the panel restores it.
    std::string window_geometry() const {
        double scale = 1.0;
        if (QScreen* s = w_.screen())
            scale = s->devicePixelRatio();
        const QPoint pos = w_.pos();
        return std::to_string(std::lround(w_.width() * scale)) + "x" +
               std::to_string(std::lround(w_.height() * scale)) + "+" +
               std::to_string(std::lround(pos.x() * scale)) + "+" +
               std::to_string(std::lround(pos.y() * scale));
    }

    void apply_background(const settings::ApplyPlan::Background& b) {
        BackgroundState& bg = w_.background;
        bg.custom_bg_path = b.path;
        w_.render_state.custom_bg_path.store(b.path); // the background cache key reads it
        bg.bg_pan_x = b.pan_x;
        bg.bg_pan_y = b.pan_y;
        bg.bg_scale_x = b.scale_x;
        bg.bg_scale_y = b.scale_y;
        bg.bg_flip_h = b.flip_h;
        bg.bg_interactive_mode = false;
        bg.custom_bg_image.release();
        bg.processed_bg.reset();
        if (platform::path_exists(b.path)) {
            try {
                cv::Mat bgra = platform::decode_image_bgra(b.path);
                cv::cvtColor(bgra, bg.custom_bg_image, cv::COLOR_BGRA2BGR);
                w_._update_processed_bg();
            } catch (const std::exception& e) {
                common::console_line(std::string("Error loading background image: ") + e.what());
            }
        }
        // A background that did not decode is never switched on.
        bg.custom_bg_active = b.apply && !bg.custom_bg_image.empty();
    }

    void apply_logo(const settings::ApplyPlan::Layer& l) {
        LogoState& logo = w_.logo;
        logo.custom_logo_path = l.path;
        const bool exists = platform::path_exists(l.path);
        if (exists)
            w_._process_logo_file(l.path);
        else
            logo.logo_frames.store(ImageList{});
        logo.logo_pos.set(l.x, l.y);
        logo.logo_current_w = l.w;
        const auto frames = logo.logo_frames.load();
        logo.logo_current_h = resolve_logo_height(l.h, l.w, logo.logo_aspect_ratio.load(), exists,
                                                  frames && !frames->empty());
        logo.custom_logo_active = l.apply;
    }

    void apply_overlay(const settings::ApplyPlan::Layer& l) {
        OverlayState& ov = w_.overlay;
        ov.custom_overlay_path = l.path;
        if (platform::path_exists(l.path))
            w_._process_overlay_file(l.path);
        else
            ov.overlay_img.reset();
        ov.overlay_pos.set(l.x, l.y);
        ov.overlay_w = l.w;
        ov.overlay_h = l.h;
        ov.overlay_active = l.apply;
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
