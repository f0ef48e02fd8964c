#pragma once

#include <opencv2/core.hpp>

// What the render thread needs of the video player and the recorder. The video
// window publishes its player and, while a recording runs, its recorder in the
// render state; the render loop knows them only through these interfaces.
namespace lumivane::render {

// The video window's switches and opacity slider as one tick reads them.
struct VideoSwitches {
    bool is_video_bg = false;       // "As background"
    bool is_video_filtered = false; // "Apply all filters"
    bool is_video_tracked = false;  // "Apply track/seg"
    double alpha = 1.0;             // the "Alpha:" slider, 0..1
};

// One tick's video layer.
struct VideoTake {
    // The adjusted current frame: a new image the caller owns, never written by
    // the player again. Empty: no video layer this tick.
    cv::Mat frame;
    VideoSwitches switches;
};

class VideoFeed {
public:
    virtual ~VideoFeed() = default;
    // Render thread, once per tick before the camera read: advances playback
    // to `now` (seconds of the render clock), then returns the adjusted frame
    // at the working size when the layer is on (`apply_video_flag` and the
    // window's "Video Overlay").
    virtual VideoTake advance(double now, cv::Size work, bool apply_video_flag) = 0;
};

class OutputRecorder {
public:
    virtual ~OutputRecorder() = default;
    // Render thread: the frame as it goes to the output (output size, BGR),
    // at `now` on the render clock. The frame is the loop's own buffer: a
    // recorder copies what it keeps.
    virtual void offer(const cv::Mat& frame, double now) = 0;
};

} // namespace lumivane::render
