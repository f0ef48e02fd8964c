#include "render/render_thread.h"

#include "render/outputs.h"

namespace lumivane::render {

RenderThread::RenderThread(RenderState& state, FrameSource& camera, common::Clock& clock,
                           Services services)
    : core_(std::make_shared<Core>(state, camera, clock, std::move(services))) {}

RenderThread::~RenderThread() {
    // A loop stuck in a stage holds its core; the process exit ends it.
    if (stop())
        close_outputs();
}

void RenderThread::start() {
    if (!thread_.ended())
        return;
    thread_.start([core = core_] { core->loop.run(); });
}

bool RenderThread::stop(double timeout) {
    core_->ctx.state.is_running = false;
    return thread_.stop(timeout);
}

bool RenderThread::close_outputs() {
    if (!thread_.ended())
        return false; // the loop still runs
    render::close_outputs(core_->ctx);
    return true;
}

} // namespace lumivane::render
