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
    ~RenderThread(); // stops the thread and closes the outputs (see stop)

    void start();
    // Clears is_running and waits up to `timeout` seconds for the loop to end,
    // then joins the thread. False when the loop did not end in time. The
    // outputs stay open: close them with close_outputs() afterwards.
    bool stop(double timeout = 2.0);
    // Closes the virtual camera, once the loop has ended (or never started), so
    // no send can race the close. False, and nothing closed, while it runs.
    bool close_outputs();

    bool running() const { return thread_.joinable() && !ended_.is_set(); }

private:
    RenderContext ctx_;
    RenderLoop loop_;
    std::thread thread_;
    common::Event ended_;
};

} // namespace lumivane::render
