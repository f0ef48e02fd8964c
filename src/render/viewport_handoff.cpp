#include "render/stages.h"

namespace lumivane::render::stages {

void viewport_handoff(Tick& tick, RenderContext& ctx) {
    auto& state = ctx.state;
    // Without a viewport to start the switch does nothing: no copies, and the
    // hidden GL window keeps being polled.
    if (!ctx.in.outputs->live_window_flag || !ctx.services.start_viewport_thread) {
        // The window sees this and goes; the switch is off already.
        state.viewport_thread_active = false;
        state.live_window_active = false;
        return;
    }
    if (ctx.loop.render_frame_count % 2 != 0)
        return;
    // A fresh copy each time: the viewport thread may still be showing the
    // previous one, which is never written again.
    state.viewport_frame.store(tick.final.clone());
    if (!state.viewport_thread_active) {
        // The tick's copy of the switch may predate a window that has just
        // closed itself (it clears the switch first, then this flag): only the
        // switch as it is now may open a new window.
        if (!state.inputs.outputs.load()->live_window_flag)
            return;
        state.viewport_thread_active = true;
        state.live_window_active = true;
        if (ctx.services.start_viewport_thread)
            ctx.services.start_viewport_thread();
    }
}

} // namespace lumivane::render::stages
