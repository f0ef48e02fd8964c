#include "render/countdown.h"

#include "common/pynum.h"
#include "render/stages.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

namespace lumivane::render {

namespace py = common::py;

int countdown_remaining(double elapsed) {
    return static_cast<int>(6 - py::to_int(elapsed));
}

bool capture_snapshot_if_due(Tick& tick, RenderContext& ctx) {
    auto& state = ctx.state;
    if (!state.snapshot_mode)
        return false;
    if (countdown_remaining(ctx.now() - state.snapshot_start_time) > 0)
        return false;
    state.backimage.store(tick.proc_frame.clone());
    state.snapshot_mode = false;
    if (ctx.services.prompt_save_snapshot)
        ctx.post(ctx.services.prompt_save_snapshot);
    return true;
}

cv::Mat draw_countdown_number(const cv::Mat& final, int remaining) {
    const std::string text = std::to_string(remaining);
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double font_scale = 5;
    const int thickness = 12;
    int baseline = 0;
    const cv::Size ts = cv::getTextSize(text, font, font_scale, thickness, &baseline);
    const int text_x =
        static_cast<int>(py::floordiv(static_cast<long long>(final.cols - ts.width), 2LL));
    const int text_y =
        static_cast<int>(py::floordiv(static_cast<long long>(final.rows + ts.height), 2LL));
    cv::Mat overlay = final.clone();
    cv::putText(overlay, text, {text_x, text_y}, font, font_scale, cv::Scalar(0, 0, 0),
                thickness + 5);
    cv::putText(overlay, text, {text_x, text_y}, font, font_scale, cv::Scalar(0, 255, 0),
                thickness);
    cv::Mat out;
    cv::addWeighted(overlay, 0.5, final, 0.5, 0, out);
    return out;
}

namespace stages {

Flow snapshot_countdown(Tick& tick, RenderContext& ctx) {
    auto& state = ctx.state;
    if (!state.snapshot_mode)
        return Flow::Continue;
    const int remaining = countdown_remaining(ctx.now() - state.snapshot_start_time);
    if (remaining <= 0) {
        capture_snapshot_if_due(tick, ctx);
        return Flow::Continue;
    }
    tick.final = draw_countdown_number(tick.final, remaining);
    return Flow::Continue;
}

} // namespace stages

} // namespace lumivane::render
