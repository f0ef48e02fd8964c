// Construction step: control panel build, timers and restores.
#include "shell/interact_bridge.h"
#include "shell/lumivane.h"

#include "capture/matting_session.h"
#include "capture/threaded_camera.h"
#include "panel/help_window.h"
#include "platform/gpu_query.h"
#include "platform/spout_sender.h"
#include "platform/system.h"
#include "shell/camera_tab.h"
#include "shell/panel_controls.h"
#include "shell/creative_bridge.h"

#include <filesystem>

namespace lumivane::shell {

// Needs build_control_panel to have run, since `timers` and `panel` are used without a test. The
// camera sync is handed to the scheduler instead of being called directly.
void Lumivane::start_panel() {
    // Rendering starts unpaused, whatever the build did to the event.
    render_state.render_pause_event.set();
    timers->after(100, [this] { sync_camera_hardware(); });
    panel->install_wheel_filter();
}

// Gathers what the panel needs from this window into one context, then creates the panel from it.
// The context carries raw pointers to members and callbacks that capture `this`, so these must
// stay alive while the panel uses them. An existing scheduler or PanelControls is reused, while
// the CameraTab is made anew on each call.
void Lumivane::build_control_panel() {
    if (!timers)
        timers = std::make_unique<panel::QtScheduler>(this);
    panel::PanelContext ctx;
    camera_tab = std::make_unique<CameraTab>(*this);
    ctx.camera_tab = camera_tab.get();
    if (!panel_controls)
        panel_controls = std::make_unique<PanelControls>(*this);
    ctx.controls = panel_controls.get();
    ctx.window = this;
    ctx.window_layout = panel_layout();
    ctx.splash_frame = splash_frame.data();
    ctx.host = this;
    ctx.commands = &commands;
    ctx.load_camera_ranges = [this](const std::string& cam) { load_and_apply_camera_ranges(cam); };
    // Read once, at build time: a session opened later does not change the value in this context.
    ctx.session_provider = session_provider();
    ctx.current_cam_name = current_cam_name;
    ctx.scheduler = timers.get();
    ctx.saved_settings = &saved_settings;
    ctx.all_sliders = &all_sliders;
    ctx.tab_3d_host = tab_3d_host.get();
    ctx.status_msg = status_msg;
    ctx.status_color = status_color;
    ctx.logo_img_small = logo_img_small;
    ctx.help_path = QString::fromStdString(
        find_shipped_text(appdata_path, panel::kHelpFileName, shipped_texts).string());
    // Passed as a function, so the adapters are queried when it is called and not while the
    // context is filled.
    ctx.gpu_query = [] { return platform::query_gpu_adapter_names(); };
    ctx.backgrounds = backgrounds_tab_host();
    ctx.interact = interact_bridge.get();
    ctx.creative = &creative_host(*this);
    panel = std::make_unique<panel::ControlPanel>(std::move(ctx));
    // `panel` is assigned before its widgets are built, so a call back into this window during the
    // build finds it set; set_matting_size, for one, tests it.
    panel->build_ui_synchronous();
}

// --- state the panel writes ---------------------------------------------------

std::string Lumivane::spout_unavailable() const {
    // No text means that Spout can be used; otherwise the result is the reason to show.
    if (platform::spout_available())
        return {};
    return "OBS Spout2 is not available on Linux: the output stays on the virtual camera.";
}

void Lumivane::set_live_window_flag(int on) {
    // Where the viewport opens: beside the window as it stands now.
    const QRect frame = frameGeometry();
    // The frame includes the title bar and borders, so main_x + main_w is the outer right edge:
    // 100 and 1200 give 1300. It is stored before the flag changes, so code that reacts to the
    // flag finds the current place.
    viewport_link.main_x = frame.x();
    viewport_link.main_y = frame.y();
    viewport_link.main_w = frame.width();
    inputs.outputs.update([on](auto& o) { o.live_window_flag = on != 0; });
}
void Lumivane::set_bypass_all_active(int on) {
    // Any non-zero `on` counts as on. The change touches this one field and leaves
    // show_fps_plot_flag, held in the same group, as it is.
    inputs.finishing.update([on](auto& f) { f.bypass_all_active = on != 0; });
}
void Lumivane::set_show_fps_plot_flag(bool on) {
    inputs.finishing.update([on](auto& f) { f.show_fps_plot_flag = on; });
}
void Lumivane::set_custom_pipeline_flag(bool on) {
    inputs.composition.update([on](auto& c) { c.custom_pipeline_flag = on; });
}
std::optional<double> Lumivane::current_fps() const {
    return engine.current_fps();
}
void Lumivane::set_matting_size(int ai_w, int ai_h) {
    matting.performance_mode = panel ? panel->performance_mode != 0 : ai_w == 640;
    matting.ai_w = ai_w;
    matting.ai_h = ai_h;
    if (vs) {
        vs->set_ai_size(ai_w, ai_h);
    }
}
void Lumivane::set_matting_paused(bool paused) {
    if (vs)
        vs->is_paused = paused;
}
std::optional<std::string> Lumivane::session_provider() const {
    // front() on an empty list is undefined, so a missing session and an empty provider list both
    // give nullopt.
    if (!session || session->providers().empty())
        return std::nullopt;
    return session->providers().front();
}
void Lumivane::pause_work() {
    engine.pause_work();
}
void Lumivane::resume_work() {
    engine.resume_work();
}

} // namespace lumivane::shell
