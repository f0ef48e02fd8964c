#pragma once

#include "render/render_context.h"
#include "render/tick.h"

#include <span>

// The render thread's loop: it orders the stages, guards a tick and paces it.
namespace lumivane::render {

// Timestamp taken right after a stage.
enum class Mark { None, T1, T2, T3, T4, T5 };

using StageFn = Flow (*)(Tick&, RenderContext&);

struct Stage {
    int number;
    const char* name;
    StageFn run;
    Mark mark_after;
};

// The guarded body of a tick, in order.
std::span<const Stage> stage_table();

// How a tick ended.
enum class TickEnd {
    Stopped,    // is_running was false: the thread ends
    Paused,     // render_pause_event clear: slept 0.03 s
    SwitchCard, // camera switch: card sent, slept 0.1 s
    Completed,  // counted, timed and paced
    EndedEarly, // no valid frame, failed camera or an error: paced, not counted
};

// 1/30 s from the tick's start.
inline constexpr double tick_period = 1.0 / 30.0;

// Waits for `deadline`: 1 ms sleeps while more than 2 ms remain, then one
// sleep for the rest.
void wait_until(common::Clock& clock, double deadline);

class RenderLoop {
public:
    explicit RenderLoop(RenderContext& ctx);

    // The thread body: ticks until is_running is false.
    void run();
    // One pass of the loop.
    TickEnd tick();

    RenderContext& context() { return ctx_; }

private:
    void thread_start();
    bool loop_head(Tick& tick); // false: the tick ended (card shown)
    bool started_ = false;
    RenderContext& ctx_;
};

} // namespace lumivane::render
