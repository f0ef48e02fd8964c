#pragma once

#include "render/video_feed.h"

#include <opencv2/core.hpp>

// The video layer of the overlay stage: placement of the video frame and its
// four uses (background, track/seg fade, all-filters fade, plain overlay).
namespace lumivane::render {

struct VideoPlacement {
    double scale = 1.0;
    double stretch_x = 1.0;
    cv::Point pan{0, 0};

    bool is_identity() const {
        return scale == 1.0 && stretch_x == 1.0 && pan.x == 0 && pan.y == 0;
    }
};

// Where a placed video lands in a frame of `frame` size: the destination
// rectangle (clipped to the frame) and the part of the video that fills it.
// Empty rectangles when nothing of the video is visible.
struct PlacementGeometry {
    cv::Rect dest;
    cv::Rect source;
    int interpolation = 0; // nearest when shrunk horizontally, else bilinear
};
PlacementGeometry video_placement_geometry(cv::Size frame, cv::Size video,
                                           const VideoPlacement& placement);

// The video placed on a canvas of `final`'s size: black in background mode,
// a copy of `final` otherwise. A new image.
cv::Mat place_video(const cv::Mat& video, const cv::Mat& final, bool bg_mode,
                    const VideoPlacement& placement);

// One of the four uses at opacity `v_alpha`, into `final` (8-bit BGR). `video`
// has `final`'s size; `live_mask` is the frame's 8-bit mask; `cam_raw` the
// frame the intake read.
void composite_video(cv::Mat& final, const cv::Mat& video, const cv::Mat& live_mask,
                     const cv::Mat& cam_raw, const VideoSwitches& switches, double v_alpha);

// cv::resize(src, scratch, frame.size(), nearest) then
// cv::addWeighted(scratch, v, frame, 1 - v, 0, frame), in one pass over bands
// of rows on the worker threads (8-bit BGR).
void blend_nearest_over(const cv::Mat& src, double v, cv::Mat& frame, cv::Mat& scratch);

// cv::addWeighted(top, v, frame, 1 - v, 0, frame), bands of rows on the
// worker threads.
void blend_over_in_bands(const cv::Mat& top, double v, cv::Mat& frame);

// The plain overlay of a placed video, worked on the rectangle it lands on
// only: outside it the blend of the frame with its own copy is the frame
// again. The same result as `place_video` then `composite_video`. False, with
// nothing done, for the other three uses.
bool overlay_placed_video(cv::Mat& final, const cv::Mat& video, const VideoSwitches& switches,
                          double v_alpha, const VideoPlacement& placement, cv::Mat& scratch);

} // namespace lumivane::render
