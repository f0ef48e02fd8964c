#pragma once

#include <opencv2/core.hpp>

#include <deque>
#include <optional>
#include <string>

namespace lumivane::effects {

// Panel geometry for a frame of frame_w columns; corners of the border, both
// included. The darkened block is x1..x2-1 by y1..y2-1.
struct FpsPlotPanel {
    int x1, y1, x2, y2;
};
FpsPlotPanel fps_plot_panel(int frame_w);

// "29.8 FPS": one decimal always.
std::string fps_text(double fps);

// `draw_fps_plot` with its `fps_history`. Render thread only.
class FpsPlot {
public:
    static constexpr std::size_t kHistory = 60;

    // Records `current_fps` and draws the panel into the top-right corner of
    // `frame` in place. A rate of 0.0 records and draws nothing. Never throws:
    // a failure prints "HUD Plot Error: <text>" and leaves what was drawn.
    void draw(cv::Mat& frame, double current_fps);

    // Absent until the first call with a non-zero rate.
    const std::optional<std::deque<double>>& history() const { return fps_history_; }

private:
    void draw_unguarded(cv::Mat& frame, double current_fps);

    std::optional<std::deque<double>> fps_history_;
    cv::Mat black_;
    std::vector<cv::Point> points_;
};

} // namespace lumivane::effects
