/*
 * Keeps a short history of frame rates and draws it as a small graph with the current rate as
 * text. Each call first records the rate, then darkens the panel, draws border and reference line,
 * and lays curve and text on top. The history, the black backdrop and the point list live in the
 * object between calls.
 */
#include "effects/fps_plot.h"

#include "common/console.h"
#include "common/numtext.h"
#include "common/pynum.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace lumivane::effects {

namespace {
constexpr int kGraphW = 170, kGraphH = 46, kMargin = 15;
// Top of the scale: a higher rate is drawn at the upper edge, though the history keeps its real
// value.
constexpr double kMaxFps = 35.0;
} // namespace

FpsPlotPanel fps_plot_panel(int frame_w) {
    return {frame_w - kGraphW - kMargin, kMargin, frame_w - kMargin, kGraphH + kMargin};
}

std::string fps_text(double fps) {
    return common::fixed_text(fps, 1) + " FPS";
}

void FpsPlot::draw(cv::Mat& frame, double current_fps) {
    try {
        draw_unguarded(frame, current_fps);
    } catch (const std::exception& e) {
        common::console_line(std::string("HUD Plot Error: ") + e.what());
    } catch (...) {
        common::console_line("HUD Plot Error: unknown error");
    }
}

void FpsPlot::draw_unguarded(cv::Mat& frame, double current_fps) {
    // Returning before the history is created keeps it absent until a rate other than zero
    // arrives.
    if (current_fps == 0.0)
        return;
    if (!fps_history_)
        fps_history_.emplace();
    auto& hist = *fps_history_;
    hist.push_back(current_fps);
    if (hist.size() > kHistory)
        hist.pop_front();

    const FpsPlotPanel p = fps_plot_panel(frame.cols);
    // The block, cut to the frame when the frame is too small for it.
    const cv::Rect block =
        cv::Rect(p.x1, p.y1, kGraphW, kGraphH) & cv::Rect(0, 0, frame.cols, frame.rows);
    if (!block.empty()) {
        cv::Mat roi = frame(block);
        black_.create(roi.size(), roi.type());
        black_.setTo(cv::Scalar::all(0));
        cv::addWeighted(roi, 0.4, black_, 0.6, 0, roi);
    }
    cv::rectangle(frame, {p.x1, p.y1}, {p.x2, p.y2}, cv::Scalar(100, 100, 100), 1);
    // The 30 FPS mark lies 30 / 35 * 46, about 39 rows, above the lower border.
    const int y_30 = p.y2 - static_cast<int>(common::py::to_int(30 / kMaxFps * kGraphH));
    cv::line(frame, {p.x1, y_30}, {p.x2, y_30}, cv::Scalar(80, 80, 80), 1);

    const std::size_t len = hist.size();
    points_.clear();
    for (std::size_t i = 0; i < len; ++i) {
        // The samples held so far span the full width, so the curve is stretched until the history
        // is full; 60 samples then stand 170 / 59, about 2.9 px, apart. The floor of 1 avoids 0 /
        // 0 for a single sample.
        const double denom = static_cast<double>(std::max<std::size_t>(1, len - 1));
        const int px = p.x1 + static_cast<int>(common::py::to_int(i / denom * kGraphW));
        const double v = std::min(kMaxFps, std::max(0.0, hist[i]));
        const int py_ = p.y2 - static_cast<int>(common::py::to_int(v / kMaxFps * kGraphH));
        points_.emplace_back(px, py_);
    }
    if (points_.size() >= 2)
        cv::polylines(frame, points_, false, cv::Scalar(50, 255, 50), 2, cv::LINE_AA);

    const std::string text = fps_text(current_fps);
    int baseline = 0;
    const cv::Size ts = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 0.45, 1, &baseline);
    cv::putText(frame, text, {p.x2 - ts.width - 8, p.y2 - 8}, cv::FONT_HERSHEY_SIMPLEX, 0.45,
                cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
}

} // namespace lumivane::effects
