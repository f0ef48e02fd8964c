// Engine start, event loop and shutdown.
#include "shell/lumivane.h"

#include "common/main_thread.h"
#include "render/gl_context.h"
#include "render/threaded_camera_source.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace lumivane::shell {

void Lumivane::start_render_thread() {
    if (render_thread)
        return;
    if (!render_camera && vs)
        render_camera = std::make_unique<render::ThreadedCameraSource>(vs);
    if (!render_camera)
        return;
    // Nothing in the program switches the console breakdown on; this lets a
    // developer see it without a rebuild.
    if (const char* v = std::getenv("LUMIVANE_SHOW_TELEMETRY"); v && *v && *v != '0')
        render_state.show_telemetry = true;
    // GLFW is initialised here, on the main thread, before the thread starts.
    render::init_glfw_on_main_thread();
    render::Services services = render::default_services();
    services.post_to_main = [this](std::function<void()> fn) {
        common::post_to_main(std::move(fn), this);
    };
    services.log_telemetry_cycle = [this](const std::string& line, double total_ms) {
        log_telemetry_cycle(line, total_ms);
    };
    render_thread = std::make_unique<render::RenderThread>(
        render_state, *render_camera, common::SystemClock::instance(), std::move(services));
    render_thread->start();
}

bool Lumivane::stop_render_thread(double timeout) {
    render_state.is_running = false;
    return !render_thread || render_thread->stop(timeout);
}

bool Lumivane::close_virtual_camera() {
    return !render_thread || render_thread->close_outputs();
}

} // namespace lumivane::shell
