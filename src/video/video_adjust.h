#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <tuple>

// The video window's colour adjustments and flip, applied to its current frame.
namespace lumivane::video {

struct VideoAdjustments {
    int balance = 0;       // -100..100: added to red, taken from blue
    double bright = 1.0;   // 0..3, multiplies every level
    double contrast = 1.0; // 0..3, about 127.5
    double sat = 1.0;      // 0..3; at or below 0.01 two-level black and white
    bool flipped = false;  // mirrored left to right, after the colour steps
};

// 256 x 1 table of three channels (blue, green, red), built in single
// precision and truncated: blue = ((i - 127.5) c + 127.5 - b) k, green
// without b, red with + b, each clipped to 0..255.
cv::Mat build_video_lut(int balance, double bright, double contrast);

// The table of the last key, rebuilt only when the key changes.
struct VideoLutCache {
    std::optional<std::tuple<int, double, double>> key; // balance, bright, contrast
    cv::Mat lut;
    int rebuilds = 0;
};

// A new frame: `frame` with the adjustments applied. Never shares storage
// with `frame`. Each step is left out at its neutral value.
cv::Mat adjust_video_frame(const cv::Mat& frame, const VideoAdjustments& adj, VideoLutCache& cache);

// --- automatic colour balance ------------------------------------------------

// The balance moves by this share of the measured blue-red difference. One
// unit of balance moves the difference by about two levels, so one half
// lands on the balance point where nothing clips.
inline constexpr double kAutoBalanceGain = 0.5;
inline constexpr int kAutoBalanceLastStep = 15;

struct BalanceStep {
    bool done = false;   // the search ends with this step; nothing changes
    double diff = 0.0;   // mean blue - mean red over the middle two thirds
    double slider = 0.0; // the new balance, unrounded (when not done)
    int balance = 0;     // the new balance cut toward zero (when not done)
};
// One step of the search on `frame` (as stored, before the adjustments)
// with the balance it runs at.
BalanceStep auto_balance_step(const cv::Mat& frame, int balance, int step);

} // namespace lumivane::video
