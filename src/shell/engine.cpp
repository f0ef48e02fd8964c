// Engine start, stop and the work pause.
#include "shell/engine_controller.h"

#include "render/gl_context.h"
#include "render/telemetry.h"

namespace lumivane::shell {

EngineController::EngineController(render::RenderState& state, common::Clock& clock)
    : state_(state), clock_(clock) {}

EngineController::~EngineController() = default;

void EngineController::start(std::unique_ptr<render::FrameSource> camera,
                             render::Services services) {
    if (render_thread_ || !camera)
        return;
    camera_ = std::move(camera);
    // GLFW is initialised here, on the main thread, before the thread starts.
    if (!services.gl)
        render::init_glfw_on_main_thread();
    render_thread_ =
        std::make_unique<render::RenderThread>(state_, *camera_, clock_, std::move(services));
    render_thread_->start();
}

bool EngineController::stop(double timeout) {
    state_.is_running = false;
    return !render_thread_ || render_thread_->stop(timeout);
}

bool EngineController::close_outputs() {
    return !render_thread_ || render_thread_->close_outputs();
}

std::optional<double> EngineController::current_fps() const {
    // The render thread sets the rate to 0 when it starts.
    if (!render_thread_)
        return std::nullopt;
    return render::delivered_fps(state_.current_fps.load(), state_.last_frame_time.load(),
                                 clock_.now());
}

void EngineController::pause_work() {
    state_.render_pause_event.clear();
    if (set_matting_paused)
        set_matting_paused(true);
}

void EngineController::resume_work() {
    if (set_matting_paused)
        set_matting_paused(false);
    state_.render_pause_event.set();
}

} // namespace lumivane::shell
