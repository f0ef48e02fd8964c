#pragma once

#include "common/event.h"
#include "render/render_context.h"
#include "render/render_loop.h"

#include <memory>
#include <thread>

// The render thread: owns the loop's context and runs the loop until
// is_running is cleared.
namespace lumivane::render {

class RenderThread {
public:
    RenderThread(RenderState& state, FrameSource& camera, common::Clock& clock, Services services);
    ~RenderThread(); // stops the thread (see stop)

    void start();
    // Clears is_running and waits up to `timeout` seconds for the loop to end;
    // once it has ended the virtual camera is closed. Returns false when the
    // loop did not end in time (the outputs are then left to the process exit).
    bool stop(double timeout = 2.0);

    bool running() const { return thread_.joinable() && !ended_.is_set(); }

private:
    RenderContext ctx_;
    RenderLoop loop_;
    std::thread thread_;
    common::Event ended_;
};

} // namespace lumivane::render
