// The program's life after construction: crash capture, the exit dialog and
// the shutdown, the keyboard shortcuts, the diagnostic log and the intro window.
#include "shell/lumivane.h"

#include "camera_control/camera_controller.h"
#include "capture/matting_session.h"
#include "capture/threaded_camera.h"
#include "common/console.h"
#include "common/guarded.h"
#include "common/main_thread.h"
#include "node_editor/pipeline_engine.h"
#include "platform/child_processes.h"
#include "platform/system.h"
#include "render/threaded_camera_source.h"
#include "scripting/stderr_bridge.h"
#include "settings/controls.h"
#include "shell/crash_capture.h"
#include "shell/exit_dialog.h"
#include "shell/held_keys.h"
#include "shell/intro_window.h"
#include "shell/scripted_tracking.h"
#include "shell/shortcuts.h"
#include "viewport/viewport_menu.h"

#include <QApplication>
#include <QMessageBox>

#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace lumivane::shell {

namespace {
// Where the interpreter's sys.stderr wrapper records; cleared before the
// monitor that owns it goes.
std::atomic<StderrInterceptor*> python_sink{nullptr};
// Long enough for the largest package the loader accepts.
constexpr double kExitSaveWait = 20.0; // seconds
} // namespace

// --- crash capture ---------------------------------------------------------------

void Lumivane::start_universal_crash_monitor() {
    if (!crash_monitor) {
        crash_monitor =
            std::make_unique<CrashMonitor>(this, [this] { switch_custom_pipeline_off(); });
        python_sink = &crash_monitor->interceptor();
        crash_monitor->set_rewrap_hook([](StderrInterceptor&) {
            scripting::wrap_python_stderr([](std::string_view text) {
                if (StderrInterceptor* sink = python_sink.load())
                    sink->record(text);
            });
        });
    }
    crash_monitor->start_universal_crash_monitor();
}

void Lumivane::release_crash_monitor() {
    python_sink = nullptr;
    crash_monitor.reset();
}

void Lumivane::switch_custom_pipeline_off() {
    inputs.composition.update([](auto& c) { c.custom_pipeline_flag = false; });
    // Moves the switch without running its command.
    if (panel && panel->apply_custom_switch)
        panel->apply_custom_switch->deselect();
}

void Lumivane::show_crash_popup(const std::string& text) {
    if (crash_monitor)
        crash_monitor->show_crash_popup(text);
    else
        common::write_stderr(text + "\n");
}

// --- restores of the last session's package and video ----------------------------

// The file saved under `key` is loaded, or asked for when it is gone, 500 ms
// from now. A wrong type reads as no file, with one console line.
void Lumivane::restore_saved_file(const char* key, std::function<void(const std::string&)> load,
                                  std::function<void()> prompt_missing) {
    const settings::ControlDecl* d = settings::find_decl(key);
    const std::string path = d ? settings::text_of(settings::read_control(
                                     saved_settings, *d, settings::console_report()))
                               : std::string();
    if (path.empty())
        return;
    if (platform::path_exists(path))
        common::post_to_main_after(
            500, [load, path] { load(path); }, this);
    else
        common::post_to_main_after(500, prompt_missing, this);
}

void Lumivane::restore_pipeline_package() {
    restore_saved_file(
        settings::key_of(settings::Control::LoadedQandPath),
        [this](const std::string& path) { load_pipeline_silently(path); },
        [this] { prompt_missing_qand(); });
}

void Lumivane::restore_video() {
    restore_saved_file(
        settings::key_of(settings::Control::LoadedVideoPath),
        [this](const std::string& path) { load_video_silently(path); },
        [this] { prompt_missing_video(); });
}

// --- engine ----------------------------------------------------------------------

void Lumivane::start_render_thread() {
    // Nothing in the program switches the console breakdown on; this lets a
    // developer see it without a rebuild.
    if (const char* v = std::getenv("LUMIVANE_SHOW_TELEMETRY"); v && *v && *v != '0')
        render_state.show_telemetry = true;
    render::Services services = render::default_services();
    services.post_to_main = [this](std::function<void()> fn) {
        common::post_to_main(std::move(fn), this);
    };
    services.prompt_save_snapshot = [this] { composition.prompt_save_snapshot(); };
    services.script_crashed = [this](const std::string& error) {
        common::post_to_main([this] { switch_custom_pipeline_off(); }, this);
        show_crash_popup(error);
    };
    services.log_telemetry_cycle = [this](const std::string& line, double total_ms) {
        log_telemetry_cycle(line, total_ms);
    };
    wire_held_keys(services, this, [this] { return panel.get(); });
    make_viewport_controller();
    services.start_viewport_thread = [this] { viewport->start(); };
    engine.start(vs ? std::make_unique<render::ThreadedCameraSource>(vs) : nullptr,
                 std::move(services));
}

void Lumivane::make_viewport_controller() {
    viewport::ViewportHooks hooks;
    hooks.post = [this](int ms, std::function<void()> fn) {
        common::post_to_main_after(ms, std::move(fn), this);
    };
    hooks.spawn_menu = [this] {
        viewport::spawn_viewport_menu(this, viewport_link.target_viewport_scale, viewport_menu);
    };
    hooks.focus_main = [this] {
        raise();
        activateWindow();
    };
    hooks.force_close_live_window = [this] {
        if (panel)
            panel->force_close_live_window();
    };
    viewport = std::make_unique<viewport::ViewportController>(
        render_state, viewport_link, common::SystemClock::instance(), std::move(hooks),
        [] { return viewport::make_glfw_surface(); });
}

int Lumivane::run_engine() {
    start_render_thread();
    // A scripted timeline (a test hook) stands in for the tracker.
    if (!play_scripted_tracking(inputs.tracking, this))
        start_tracking_coordinator();
    common::post_to_main_after(
        1000, [this] { deferred_hardware_sync(); }, this);
    return QApplication::exec();
}

// --- exit dialog and shutdown ----------------------------------------------------

bool Lumivane::package_loaded() const {
    return !active_qand_path().empty();
}

void Lumivane::on_closing() {
    // One dialog at a time; a second close request brings it to the front.
    if (exit_dialog) {
        exit_dialog->raise();
        exit_dialog->activateWindow();
        return;
    }
    // Without a panel there is nothing to save: only "Exit Without Saving".
    const bool offer_saves = startup_complete_ && panel != nullptr;
    auto* dialog = new ExitDialog(
        this, offer_saves && package_loaded(), offer_saves,
        [this](const std::string& mode) { exit_choice(mode); },
        QString::fromStdString(settings_file.filename().string()));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    exit_dialog = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void Lumivane::exit_choice(const std::string& mode) {
    try {
        execute_exit(mode);
    } catch (const std::exception& e) {
        // Nothing was stopped: say why and leave the dialog for another choice.
        const std::string why = std::string("Could not save before exiting: ") + e.what() + ".";
        common::console_line(why);
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Exit"), QString::fromStdString(why),
                        QMessageBox::Ok, exit_dialog ? static_cast<QWidget*>(exit_dialog) : this);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(QStringLiteral("Choose again, or \"Exit Without Saving\"."));
        if (exit_error_shown_hook)
            exit_error_shown_hook(box);
        else
            box.exec();
    }
}

void Lumivane::execute_exit(const std::string& mode) {
    shell::execute_exit(mode, shutdown_steps());
}

ShutdownSteps Lumivane::shutdown_steps() {
    ShutdownSteps s;
    s.save_settings = [this] { save_settings_or_throw(); };
    s.package_loaded = [this] { return package_loaded(); };
    s.save_package = [this] {
        save_pipeline_package(active_qand_path());
        // The archive goes to a temporary name beside the package and is
        // renamed when complete: an exit past the wait leaves the old file.
        if (!pipeline().finish_saves(kExitSaveWait))
            common::console_line("The pipeline package is still being written; the program "
                                 "ends without it and the file keeps its previous contents.");
    };
    s.stop_running = [this] { render_state.is_running = false; };
    s.stop_camera = [this] {
        // Device work still queued is dropped; a running one gets 2 s.
        if (camera_control)
            camera_control->stop(2.0);
        if (vs)
            vs->stop();
    };
    s.release_camera = [this] {
        if (vs)
            vs->release();
    };
    s.sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    // The output devices belong to the render thread: they close once it has ended.
    s.close_vcam = [this] {
        if (engine.stop(2.0))
            engine.close_outputs();
        release_video_recording();
    };
    s.terminate_children = [] { platform::terminate_child_processes(); };
    s.end_process = [this] {
        if (end_process_hook) {
            end_process_hook();
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            w->hide();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    };
    return s;
}

// --- keyboard shortcuts ----------------------------------------------------------

// --- diagnostic log --------------------------------------------------------------

void Lumivane::setup_diagnostic_logger() {
    try {
        diag_log.setup_diagnostic_logger(appdata_path);
    } catch (const std::exception& e) {
        common::console_line(std::string("Diagnostic log unavailable: ") + e.what());
    }
}

void Lumivane::log_boot_telemetry() {
    if (!diag_log.is_open())
        return;
    const platform::SystemInfo sys = platform::system_info();
    BootTelemetry t;
    t.system = sys.system;
    t.release = sys.release;
    t.bits = sys.bits;
    t.processor = sys.processor;
    if (session)
        t.providers = session->providers();
    // The camera's reads wait for the capture thread's device lock: they go
    // to the camera worker, and the entry is written when they are back (the
    // adapter's name, asked for off the main thread too, is taken then).
    auto camera = std::make_shared<std::optional<BootTelemetry::Camera>>();
    auto write = [this, t, camera](const std::string&) mutable {
        if (panel && panel->cached_gpu_str)
            t.gpu = panel->cached_gpu_str;
        t.camera = *camera;
        diag_log.log_boot_telemetry(t);
    };
    if (!vs || !camera_control) {
        write({});
        return;
    }
    camera_control->run(
        {},
        [camera](capture::ThreadedCamera& cam) {
            if (!cam.isOpened())
                return;
            BootTelemetry::Camera c;
            c.fps = cam.get(cv::CAP_PROP_FPS);
            c.width = cam.get(cv::CAP_PROP_FRAME_WIDTH);
            c.height = cam.get(cv::CAP_PROP_FRAME_HEIGHT);
            c.fourcc = cam.get(cv::CAP_PROP_FOURCC);
            *camera = c;
        },
        std::move(write));
}

void Lumivane::log_telemetry_cycle(const std::string& telemetry_string, double total_ms) {
    // Every frame: skip the switch lookups while there is no log.
    if (!diag_log.is_open())
        return;
    diag_log.log_telemetry_cycle(telemetry_string, total_ms,
                                 inputs.filters.load()->on(render::Effect::Mesh),
                                 inputs.composition.load()->custom_pipeline_flag);
}

// --- intro window ----------------------------------------------------------------

void Lumivane::show_intro_popup() {
    using settings::Control;
    if (settings::flag_of(settings::read_control(saved_settings, Control::HideIntroPopup,
                                                 settings::console_report())))
        return;
    prompts.show([this]() -> QWidget* {
        auto* intro = new IntroWindow(
            this, find_shipped_text(appdata_path, intro_text_file_name, shipped_texts),
            logo_img_small, [this] {
                saved_settings[settings::key_of(settings::Control::HideIntroPopup)] = true;
                save_settings_quietly(/*skip_qand=*/true);
            });
        intro->setAttribute(Qt::WA_DeleteOnClose);
        intro_window = intro;
        intro->show();
        return intro;
    });
}

// --- saves ----------------------------------------------------------------------

void Lumivane::save_settings_or_throw() {
    // A failed write must not end the program with the user's settings lost.
    if (!save_settings(false))
        throw std::runtime_error("the settings file could not be written");
}

void Lumivane::save_settings_quietly(bool skip_qand) {
    common::guarded("save_settings", [this, skip_qand] { save_settings(skip_qand); });
}

// --- operations of later features, bound here by name ----------------------------

} // namespace lumivane::shell
