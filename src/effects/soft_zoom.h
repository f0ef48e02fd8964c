#pragma once

#include "common/shared_value.h"

#include <opencv2/core.hpp>

#include <array>
#include <mutex>

namespace lumivane::effects {

// Rectangle of the un-zoomed frame that fills the output: columns x1..x2-1,
// rows y1..y2-1.
struct CropRect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    friend bool operator==(const CropRect&, const CropRect&) = default;
};

// `current_crop`: written by the render thread on every frame, read by the
// tracking thread. A reader always gets one whole rectangle. Storing never
// allocates, so the zoom-off path stays allocation free.
class CurrentCrop {
public:
    CurrentCrop() = default;
    explicit CurrentCrop(CropRect initial) : value_(initial) {}
    CropRect load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void store(CropRect r) {
        std::lock_guard lock(mutex_);
        value_ = r;
    }

private:
    mutable std::mutex mutex_;
    CropRect value_;
};

// Inputs of one call, each read once by the caller from the shared settings.
struct SoftZoomParams {
    double zoom = 1.0; // `soft_zoom_val`
    int pan_x = 0;     // `pan_x`, `pan_y`: centre in un-zoomed frame pixels
    int pan_y = 0;
    bool is_panning = false;
    int w = 0; // working size: the zoom-off crop and the marker position
    int h = 0;
};

// Factors above this are clamped (the panel slider's end); at or below
// `kSoftZoomOff` the zoom is off.
inline constexpr double kSoftZoomMax = 3.0;
inline constexpr double kSoftZoomOff = 1.01;

// The crop for a frame of frame_w x frame_h with the zoom on. The factor is
// clamped to 1.0..3.0 and the crop is never smaller than 1 x 1.
CropRect soft_zoom_crop(double zoom, int pan_x, int pan_y, int frame_w, int frame_h);

struct ZoomResult {
    cv::Mat frame; // zoomed picture, or the input picture itself
    cv::Mat mask;  // zoomed mask, the input mask itself, or empty when none was given
    CropRect crop; // the rectangle that was published
    bool zoomed = false;
};

// `apply_soft_zoom`. frame: 8-bit BGR; mask: 8-bit single channel of the same
// size, or empty for none. Publishes the crop into `current_crop` before any
// pixel work.
//
// Zoom off (factor <= 1.01 or not a number): the result holds the very input
// images (no copy, no allocation) and the crop (0, 0, w, h).
// Zoom on: the crop of the inputs is resized bilinearly to the frame's size
// into frame_dst / mask_dst (reused while their size and type fit), and the
// result holds those buffers; with `is_panning` a cross is drawn at (w/2, h/2).
// The inputs are never written. The destinations are overwritten by the next
// call: they must not share memory with the inputs, and a caller that keeps a
// zoomed image past the next call clones it.
ZoomResult apply_soft_zoom(const cv::Mat& frame, const cv::Mat& mask, const SoftZoomParams& p,
                           cv::Mat& frame_dst, cv::Mat& mask_dst, CurrentCrop& current_crop);

// The same, publishing into a shared (x1, y1, x2, y2) value. Each store
// allocates; CurrentCrop does not.
ZoomResult apply_soft_zoom(const cv::Mat& frame, const cv::Mat& mask, const SoftZoomParams& p,
                           cv::Mat& frame_dst, cv::Mat& mask_dst,
                           common::SharedValue<std::array<int, 4>>& current_crop);

} // namespace lumivane::effects
