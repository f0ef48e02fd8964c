#pragma once

#include "effects/face_effects.h"
#include "render/gl_readback.h"
#include "render/head_pose.h"

#include <opencv2/core.hpp>

#include <array>
#include <optional>

// State of the face stages (eye glow and face blur, the 3D face mask) that
// lives for the run. Render thread only.
namespace lumivane::render {

struct GpuModel;

// The mask's GL objects and buffers, all of `target.size`; made again when the
// working size changes and freed when the mask model is replaced or goes.
// Only the part of the frame the mask can cover is uploaded, drawn and read
// back; the rest of the picture is the frame it was drawn over, kept in
// `under[i]` for the read in pixel buffer i.
struct FaceMaskGl {
    gl::ReadbackTarget target;
    unsigned bg_tex = 0;
    const GpuModel* model = nullptr; // the model they were last drawn with
    cv::Mat frame_rgba;              // the part uploaded, as the texture takes it
    std::array<cv::Mat, 2> under;
    cv::Mat final_bgr; // the picture of a read taken at once
    // Draws and reads back the whole frame, whatever the mask covers.
    bool whole_frame = false;
};

struct FaceStageState {
    std::optional<effects::EyeValues> smooth_eyes;
    std::optional<effects::BoxValues> smooth_face_box;
    effects::FaceBlurScratch blur;
    HeadPoseState pose;
    FaceMaskGl mask;
};

} // namespace lumivane::render
