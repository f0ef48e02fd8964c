#pragma once

#include "render/render_inputs.h"
#include "tracking/tracking_types.h"

#include <string>
#include <vector>

class QObject;

// A test hook, not a user feature: when LUMIVANE_SCRIPTED_TRACKING names a
// timeline file, its tracking results are published in place of the hand
// tracker's, so the gesture and face effects can be looked at without a hand
// or a face.
//
// One line per step: the time in seconds since the engine started, then any
// of "P x y pinch" (a pointing fingertip), "F x1 y1 ... x5 y5" (an open hand's
// five fingertips), "L x y width" (a flat palm), "B x1 y1 x2 y2" (the face
// box), "E rx ry lx ly radius" (the irises and the glow radius), "H x1 y1 ...
// x6 y6" (the six head-pose points: nose tip, chin, eye corners, mouth corners). A step holds until the next one; the last one holds for good.
// '#' starts a comment.
namespace lumivane::shell {

struct TimelineStep {
    double at = 0.0;
    tracking::TrackingResult result;
};

// Throws std::runtime_error naming the line that cannot be read.
std::vector<TimelineStep> parse_tracking_timeline(const std::string& text);

// The step that holds at time t (the first one before it starts).
const TimelineStep* step_at(const std::vector<TimelineStep>& steps, double t);

// Starts playing the file named by the environment variable, if any, on a
// timer owned by `context`; true when it plays. A file that cannot be read is
// one console line, and nothing plays.
bool play_scripted_tracking(render::Published<tracking::TrackingResult>& target, QObject* context);

} // namespace lumivane::shell
