#pragma once

#include "effects/face_effects.h"
#include "render/gl_readback.h"
#include "render/head_pose.h"
#include "tracking/tracking_types.h"

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// State of the face stages (eye glow and face blur, the 3D face mask) that
// lives for the run. Render thread only.
namespace lumivane::render {

struct GpuModel;

// The mask's GL objects and buffers, all of `target.size`; made again when the
// working size changes and freed when the mask model is replaced or goes.
struct FaceMaskGl {
    gl::ReadbackTarget target;
    unsigned bg_tex = 0;
    const GpuModel* model = nullptr; // the model they were last drawn with
    cv::Mat frame_buf;               // contiguous copy of the frame, when needed
    cv::Mat bgra;                    // the read-back, upright
    cv::Mat final_bgr;               // what the stage hands on
};

// Tracking results read from a file, for looking at the face stages without
// the landmark engine: each result is held for `hold` ticks, in a loop.
struct ScriptedTracking {
    std::vector<std::shared_ptr<const tracking::TrackingResult>> results;
    int hold = 15;
    long long ticks = 0;
};

// Reads the lines "eyes rx ry lx ly glow", "face x1 y1 x2 y2", "pose" with
// twelve numbers, "hold n" and "next" (starts the next result); "#" starts a
// comment. Throws with the line number on anything else.
ScriptedTracking parse_scripted_tracking(const std::string& text);

struct FaceStageState {
    std::optional<effects::EyeValues> smooth_eyes;
    std::optional<effects::BoxValues> smooth_face_box;
    effects::FaceBlurScratch blur;
    HeadPoseState pose;
    FaceMaskGl mask;
    // From the file LUMIVANE_SCRIPTED_TRACKING names, looked up at the first tick.
    bool scripted_checked = false;
    std::optional<ScriptedTracking> scripted;
};

} // namespace lumivane::render
