#include "render/render_thread.h"

#include "common/guarded.h"
#include "render/outputs.h"

namespace lumivane::render {

RenderThread::RenderThread(RenderState& state, FrameSource& camera, common::Clock& clock,
                           Services services)
    : ctx_(state, camera, clock, std::move(services)), loop_(ctx_) {}

RenderThread::~RenderThread() {
    if (stop())
        close_outputs();
    else
        thread_.detach(); // a loop stuck in a stage; the process exit ends it
}

void RenderThread::start() {
    if (thread_.joinable())
        return;
    ended_.clear();
    thread_ = std::thread([this] {
        common::guarded("render_update", [this] { loop_.run(); });
        ended_.set();
    });
}

bool RenderThread::stop(double timeout) {
    ctx_.state.is_running = false;
    if (thread_.joinable()) {
        if (!ended_.wait_for(timeout))
            return false;
        thread_.join();
    }
    return true;
}

bool RenderThread::close_outputs() {
    if (thread_.joinable())
        return false; // still running, or stop() was not called
    render::close_outputs(ctx_);
    return true;
}

} // namespace lumivane::render
