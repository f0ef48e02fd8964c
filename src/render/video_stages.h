#pragma once

#include "render/render_context.h"
#include "render/tick.h"

namespace lumivane::render {

// The video part of the overlay stage: the tick's video frame placed, then
// used as background, track/seg fade, all-filters fade or plain overlay.
void video_layer(Tick& tick, RenderContext& ctx);

// Hands the output frame (at the output size) to the recorder while one runs.
void record_output(const cv::Mat& final, RenderContext& ctx);

} // namespace lumivane::render
