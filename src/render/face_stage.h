#pragma once

#include "effects/face_effects.h"
#include "render/gl_readback.h"
#include "render/head_pose.h"

#include <opencv2/core.hpp>

#include <optional>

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
    cv::Mat final_bgr;               // what the stage hands on
};

struct FaceStageState {
    std::optional<effects::EyeValues> smooth_eyes;
    std::optional<effects::BoxValues> smooth_face_box;
    effects::FaceBlurScratch blur;
    HeadPoseState pose;
    FaceMaskGl mask;
};

} // namespace lumivane::render
