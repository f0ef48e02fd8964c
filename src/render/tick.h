#pragma once

#include "render/video_feed.h"

#include <opencv2/core.hpp>

// The frame variables of one render tick, named as every stage knows them.
namespace lumivane::render {

// What a stage tells the loop: go on with the next stage, or end the tick here
// (the tick is not counted and still waits for its deadline).
enum class Flow { Continue, EndTick };

struct Tick {
    double loop_start = 0.0;
    double t1 = 0.0, t2 = 0.0, t3 = 0.0, t4 = 0.0, t5 = 0.0;

    bool ret = false;
    cv::Mat cam_raw;    // the camera object's read buffer, valid until the next read
    cv::Mat proc_frame; // zoomed, colour-corrected camera frame (or the video frame)
    cv::Mat live_mask;  // 8-bit, 0 = background, 255 = subject

    // Video window (filled by the video clock stage).
    cv::Mat adj_video_frame; // empty = none
    VideoSwitches video;     // the window's switches, read once with the frame
    bool video_as_source = false;
    bool inject_video = false;

    // Composition.
    cv::Mat bg_live;
    cv::Mat bg_frozen;
    bool is_live = true;
    bool is_fading_out = false;
    double p = 0.0;
    cv::Mat standard_final;
    cv::Mat standard_frozen_final;

    cv::Mat final; // 8-bit BGR h x w, from the composition to the output
};

} // namespace lumivane::render
