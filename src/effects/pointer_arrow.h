#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

// The pointer effect: an arrow on the first pointing fingertip that points the
// way the finger moves, arrows pinned on request, the warning band over the
// lower picture and the hint lines. All coordinates are unmirrored frame pixels.
namespace lumivane::effects {

// Builds the band's dot pattern (200 rows by `w` columns) into `pattern`
// unless it already has that width, then blends it over the frame's lowest
// 200 rows (0.3 pattern, 0.7 frame).
void draw_warning_zone(cv::Mat& frame, cv::Mat& pattern);

// The two hint lines, centred, baselines at h - 65 and h - 15. With
// `mirrored` they are drawn flipped and added, so they read right once the
// output is flipped.
void draw_hud_text(cv::Mat& frame, bool mirrored);

// Where the hint lines' baselines lie and where the first one starts (its x
// may be negative for a line wider than the frame).
struct HintLine {
    int x, y;
};
std::vector<HintLine> hint_layout(int w, int h);

struct PinnedArrow {
    cv::Point tip, base;
};

// The requests the shortcuts raise (set from the main thread).
struct ArrowRequests {
    std::atomic<bool>& pin;
    std::atomic<bool>& clear;
};

class PointerArrow {
public:
    // One call per rendered frame while the effect runs. `tip` is the first
    // pointer (none: no pointer this frame).
    void draw(cv::Mat& frame, std::optional<cv::Point> tip, ArrowRequests requests, bool mirrored);

    const std::vector<PinnedArrow>& pinned() const { return pinned_; }
    cv::Point2d direction() const { return {arrow_nx_, arrow_ny_}; }
    double arrow_alpha() const { return arrow_alpha_; }
    // Opacity of the chaser arrow at the last call with a pointer.
    double chaser_alpha() const { return chaser_alpha_; }
    const cv::Mat& warning_pattern() const { return warning_pattern_; }

private:
    static constexpr int kLength = 60;
    std::vector<PinnedArrow> pinned_;
    bool started_ = false; // the chaser state exists
    cv::Point2d chaser_;
    double arrow_nx_ = 0.0, arrow_ny_ = -1.0;
    double smooth_velocity_ = 0.0;
    int last_ix_ = 0, last_iy_ = 0;
    double smooth_v_ = 0.0;
    double arrow_alpha_ = 0.07;
    std::optional<cv::Point2d> follower_;
    double chaser_alpha_ = 0.0;
    cv::Mat warning_pattern_;
    cv::Mat roi_overlay_;
};

} // namespace lumivane::effects
