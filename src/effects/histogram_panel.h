#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace lumivane::effects {

struct HistogramParams {
    int h = 0;            // working height: places the panel vertically
    double zoom = 255.0;  // `hist_zoom_val`; fraction dropped, at least 10
    bool use_log = false; // `hist_log_mode`
};

// Panel corners (both included) for a working height h.
struct HistogramPanel {
    int x1, y1, x2, y2;
};
HistogramPanel histogram_panel(int h);

// Reused between calls (render thread only).
struct HistogramScratch {
    cv::Mat black, counts, hist;
    std::vector<float> sorted;
    std::vector<cv::Point> points;
};

// Linear-interpolated percentile (0..100) of `values`, as the numeric library
// the curves were first made with computes it. `values` is reordered.
double percentile_linear(std::vector<float>& values, double q);

// The curve points of one channel's histogram (256 float counts, smoothed and
// scaled here), exposed for tests.
void histogram_curve(const cv::Mat& counts, const HistogramParams& p, HistogramScratch& sc,
                     std::vector<cv::Point>& out);

// `draw_live_histogram`: draws the panel into the bottom-left corner of
// `frame` (8-bit BGR) in place. Each channel's histogram is counted from the
// frame as it stands, after the backdrop and the curves drawn before it.
// Drawing clips at the frame's edges.
void draw_live_histogram(cv::Mat& frame, const HistogramParams& p, HistogramScratch& sc);

} // namespace lumivane::effects
