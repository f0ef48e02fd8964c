#pragma once

#include "render/render_context.h"
#include "render/tick.h"

#include <opencv2/core.hpp>

// The snapshot countdown: six seconds after Snap the camera picture becomes
// the snapshot background.
namespace lumivane::render {

inline constexpr double kSnapshotDelay = 6.0;

// Whole seconds left: 6 - int(elapsed), the fraction cut toward zero.
int countdown_remaining(double elapsed);

// When the countdown has run out: keeps a copy of proc_frame as `backimage`,
// ends the countdown and posts the save prompt. True when it captured. Also
// used by the freeze state stage earlier in the tick; one countdown captures once.
bool capture_snapshot_if_due(Tick& tick, RenderContext& ctx);

// `final` with the number drawn half-transparent in the middle: on `final`
// itself when nobody else holds its buffer (pass it moved), else on a copy.
cv::Mat draw_countdown_number(cv::Mat final, int remaining);

} // namespace lumivane::render
