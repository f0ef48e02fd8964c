#include "render/render_thread.h"

#include "common/guarded.h"
#include "render/outputs.h"

namespace lumivane::render {

RenderThread::RenderThread(RenderState& state, FrameSource& camera, common::Clock& clock,
                           Services services)
    : core_(std::make_shared<Core>(state, camera, clock, std::move(services))) {}

RenderThread::~RenderThread() {
    if (stop())
        close_outputs();
    else
        thread_.detach(); // a loop stuck in a stage holds its core; the process exit ends it
}

void RenderThread::start() {
    if (thread_.joinable())
        return;
    core_->ended.clear();
    thread_ = std::thread([core = core_] {
        common::guarded("render_update", [&core] { core->loop.run(); });
        core->ended.set();
    });
}

bool RenderThread::stop(double timeout) {
    core_->ctx.state.is_running = false;
    if (thread_.joinable()) {
        if (!core_->ended.wait_for(timeout))
            return false;
        thread_.join();
    }
    return true;
}

bool RenderThread::close_outputs() {
    if (thread_.joinable())
        return false; // still running, or stop() was not called
    render::close_outputs(core_->ctx);
    return true;
}

} // namespace lumivane::render
