#pragma once

#include "render/render_context.h"

#include <opencv2/core.hpp>

#include <string>

// Loop-head stages (before the guarded body): output choice, hidden GL window
// and mesh program, event polling, output switch, camera-switch card. The
// delivery itself is the stage deliver_output (stages.h).
namespace lumivane::render {

inline constexpr const char* kSwitchCardText =
    "Switching camera... Please wait for possibly 15 seconds.";
inline constexpr const char* kSpoutSenderName = "Lumivane";

// A camera switch asked for the outputs to be reopened at the new size.
void apply_output_reset(RenderContext& ctx);
// target_mode and needs_gpu of this tick.
void choose_output(RenderContext& ctx);
void ensure_hidden_gl_window(RenderContext& ctx);
void poll_gl_events(RenderContext& ctx);
void switch_output(RenderContext& ctx);
// True when the camera is switching: the card was sent and the tick slept 0.1 s.
bool show_switch_card(RenderContext& ctx);

// The black card with the centred wait text, h x w BGR.
cv::Mat make_switch_card(int w, int h);

// Closes the virtual camera (the sender and the hidden window are left to the
// process exit); for the shutdown, once the render thread has stopped.
void close_outputs(RenderContext& ctx);

} // namespace lumivane::render
