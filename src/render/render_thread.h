#pragma once

#include "common/worker.h"
#include "render/render_context.h"
#include "render/render_loop.h"

#include <memory>

// The render thread: owns the loop's context and runs the loop until
// is_running is cleared.
namespace lumivane::render {

class RenderThread {
public:
    RenderThread(RenderState& state, FrameSource& camera, common::Clock& clock, Services services);
    // Stops the thread and closes the outputs (see stop). A loop that does not
    // end in time is left to the process exit: it keeps its own context, so
    // nothing it still uses goes away with this object.
    ~RenderThread();

    void start();
    // Clears is_running and waits up to `timeout` seconds for the loop to end,
    // then joins the thread; one that did not end in time is left to the
    // process exit (false). The outputs stay open: close them with
    // close_outputs() afterwards.
    bool stop(double timeout = 2.0);
    // Closes the virtual camera, once the loop has ended (or never started), so
    // no send can race the close. False, and nothing closed, while it runs.
    bool close_outputs();

    bool running() const { return !thread_.ended(); }

private:
    // Shared with the thread, which may outlive this object.
    struct Core {
        Core(RenderState& state, FrameSource& camera, common::Clock& clock, Services services)
            : ctx(state, camera, clock, std::move(services)), loop(ctx) {}
        RenderContext ctx;
        RenderLoop loop;
    };
    std::shared_ptr<Core> core_;
    common::Worker thread_{"render_update"};
};

} // namespace lumivane::render
