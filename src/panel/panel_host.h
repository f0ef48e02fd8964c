#pragma once

#include <optional>
#include <string>

namespace lumivane::panel {

// What the control panel asks of the rest of the program: the operations its
// buttons call and the state its switches write, which other threads read.
// The main window implements it; tests use a recording fake.
class PanelHost {
public:
    virtual ~PanelHost() = default;

    // Header buttons.
    virtual void save_settings() = 0;
    virtual void save_as_settings() = 0;
    virtual void load_settings_file() = 0;
    virtual void reset_camera_defaults() = 0;
    virtual void open_cam_settings() = 0;
    virtual void toggle_freeze() = 0;
    virtual void toggle_flow() = 0;
    virtual void open_quick_text_window() = 0;
    // Copies the custom filter switch into the flag the render thread reads.
    virtual void toggle_custom_pipeline() = 0;
    // Custom slider ranges of a camera ("cam_config.json").
    virtual void load_and_apply_camera_ranges(const std::string& cam_name) = 0;

    // State the render thread reads.
    virtual void set_bypass_all_active(int on) = 0;
    virtual void set_broadcast_mode(const std::string& mode) = 0;
    virtual void set_live_window_flag(int on) = 0;
    virtual void set_show_fps_plot_flag(bool on) = 0;
    // Rate the render thread last measured; nullopt before it runs.
    virtual std::optional<double> current_fps() const = 0;

    // Matting: the input size as one pair, and the camera's own pause flag.
    virtual void set_matting_size(int ai_w, int ai_h) = 0;
    virtual void set_matting_paused(bool paused) = 0;
    // First execution provider of the matting session; nullopt without one.
    virtual std::optional<std::string> session_provider() const = 0;

    // Pause of rendering, tracking and matting (drag, wheel, file dialogs).
    // Not counted: any resume ends every pause.
    virtual void pause_work() = 0;
    virtual void resume_work() = 0;

    // End of start-up.
    virtual void show_intro_popup() = 0;
    virtual void setup_diagnostic_logger() = 0;
    virtual void log_boot_telemetry() = 0;
};

} // namespace lumivane::panel
