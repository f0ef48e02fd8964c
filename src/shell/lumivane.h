#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>

class QVBoxLayout;

#include "render/render_state.h"

namespace lumivane::capture {
class MattingSession;
}

#include "shell/splash.h"

namespace lumivane::shell {


// How construction ended.
enum class BootResult {
    Complete,     // the whole window is built
    CameraFailed, // the splash shows the camera error and its Exit button
    ExitChosen,   // the user chose to exit at the CPU-mode prompt
};

// The main window and the hub of the program's shared state. Each subsystem
// keeps its state in its own types; the hub owns them and hands them on.
class Lumivane : public QWidget {
    Q_OBJECT
public:
    Lumivane();
    ~Lumivane() override;

    // Runs the construction steps in their fixed order. Returns early after the
    // camera error or the exit choice of the CPU-mode prompt.
    BootResult bootstrap();

    // Starts the engine threads and runs the event loop; returns its exit code.
    int run_engine();

    // Close request of the window manager.
    void on_closing();

    // Appends a line to the splash console and keeps the splash painted.
    void slog(const std::string& text);

    SplashFrame* splash() const { return splash_frame; }
    // Layout that holds the control panel once it is built.
    QVBoxLayout* panel_layout() const { return panel_layout_; }

    // --- fields of the window set-up ---------------------------------------
    QPointer<SplashFrame> splash_frame;
    // What the render thread reads; the names below are views of it.
    render::RenderState render_state;
    std::atomic<bool>& show_telemetry = render_state.show_telemetry;
    // Working size; provisional until the start-up camera is chosen.
    std::atomic<int>& w = render_state.w;
    std::atomic<int>& h = render_state.h;
    int mesh_tick = 0;

    // --- GPU probe and matting session (main thread only) -------------------
    bool is_rtx = false;
    std::string gpu_name;
    std::string status_msg;   // acceleration status for the control panel
    std::string status_color; // "#RRGGBB"
    std::shared_ptr<capture::MattingSession> session;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Construction steps. Those of later stages live in their own files.
    void setup_window();          // steps 1-2
    void build_splash();          // step 3
    void init_first_fields();     // step 4
    void init_tracking_results(); // step 5
    void init_data_folders();     // step 6
    void init_example_filter();   // step 7
    void reload_settings();       // step 8
    void init_render_buffers();   // step 9
    void start_tracking_channel(); // step 10
    bool init_matting_session();  // step 11; false: exit chosen
    void init_media_state();      // step 12
    void bind_shortcuts();        // step 13
    bool start_camera();          // steps 14-16; false: camera failed
    void init_runtime_state();    // step 17
    void complete_startup();      // step 18

    QVBoxLayout* panel_layout_ = nullptr;
};

} // namespace lumivane::shell
