#include "render/render_thread.h"

#include "common/guarded.h"
#include "render/outputs.h"

namespace lumivane::render {

RenderThread::RenderThread(RenderState& state, FrameSource& camera, common::Clock& clock,
                           Services services)
    : ctx_(state, camera, clock, std::move(services)), loop_(ctx_) {}

RenderThread::~RenderThread() {
    if (thread_.joinable() && !stop())
        thread_.detach();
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
    close_outputs(ctx_); // nothing sends any more
    return true;
}

} // namespace lumivane::render
