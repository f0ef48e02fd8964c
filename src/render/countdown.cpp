/*
 * Runs the snapshot countdown and stores the frame when it ends. While `snapshot_mode` is set, the
 * time since `snapshot_start_time` gives the number to draw; at zero the frame is captured and the
 * mode cleared. The capture can be requested from more than one stage of a tick, and the cleared
 * mode makes later requests do nothing.
 */
#include "render/countdown.h"

#include "common/pynum.h"
#include "render/stages.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

namespace lumivane::render {

namespace py = common::py;

// The fraction is dropped first: 0.4 s gives 6, 5.9 s gives 1, and 6.0 s gives 0, which is when
// the capture is due.
int countdown_remaining(double elapsed) {
    return static_cast<int>(6 - py::to_int(elapsed));
}

bool capture_snapshot_if_due(Tick& tick, RenderContext& ctx) {
    auto& state = ctx.state;
    if (!state.snapshot_mode)
        return false;
    if (countdown_remaining(ctx.now() - state.snapshot_start_time) > 0)
        return false;
    // The clone keeps the snapshot independent of later writes to the tick's frame.
    state.backimage.store(tick.proc_frame.clone());
    state.snapshot_mode = false;
    if (ctx.services.prompt_save_snapshot)
        ctx.post(ctx.services.prompt_save_snapshot);
    return true;
}

cv::Mat draw_countdown_number(cv::Mat final, int remaining) {
    const std::string text = std::to_string(remaining);
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double font_scale = 5;
    const int thickness = 12;
    const int outline = thickness + 5;
    int baseline = 0;
    const cv::Size ts = cv::getTextSize(text, font, font_scale, thickness, &baseline);
    const int text_x =
        static_cast<int>(py::floordiv(static_cast<long long>(final.cols - ts.width), 2LL));
    // putText takes the baseline, not the top: with 480 rows and a text height of 110 it is 295,
    // so the digits span 185 to 295 around the middle, 240.
    const int text_y =
        static_cast<int>(py::floordiv(static_cast<long long>(final.rows + ts.height), 2LL));
    // A buffer held elsewhere as well is not drawn on: the number goes on a copy.
    if (!final.u || final.u->refcount > 1)
        final = final.clone();
    // Half of a pixel plus half of itself is the pixel again: only the box
    // the strokes can reach (with a wide margin) is blended.
    const int margin = 2 * outline + ts.height / 2 + 8;
    const cv::Rect box = cv::Rect(text_x - margin, text_y - ts.height - margin,
                                  ts.width + 2 * margin, ts.height + baseline + 2 * margin) &
                         cv::Rect({0, 0}, final.size());
    if (box.empty())
        return final;
    // A view into `final`, so the blend below writes straight into the frame.
    cv::Mat in_box = final(box);
    cv::Mat overlay = in_box.clone();
    const cv::Point org = cv::Point(text_x, text_y) - box.tl();
    // The wider black stroke goes first; the green one covers its middle and leaves a dark rim.
    cv::putText(overlay, text, org, font, font_scale, cv::Scalar(0, 0, 0), outline);
    cv::putText(overlay, text, org, font, font_scale, cv::Scalar(0, 255, 0), thickness);
    cv::addWeighted(overlay, 0.5, in_box, 0.5, 0, in_box);
    return final;
}

namespace stages {

Flow snapshot_countdown(Tick& tick, RenderContext& ctx) {
    auto& state = ctx.state;
    if (!state.snapshot_mode)
        return Flow::Continue;
    const int remaining = countdown_remaining(ctx.now() - state.snapshot_start_time);
    if (remaining <= 0) {
        // The clock may pass the limit after an earlier check in this tick; the capture then
        // happens here and no number is drawn.
        capture_snapshot_if_due(tick, ctx);
        return Flow::Continue;
    }
    // Moving gives up the tick's own reference, which would otherwise count as another holder and
    // force a copy.
    tick.final = draw_countdown_number(std::move(tick.final), remaining);
    return Flow::Continue;
}

} // namespace stages

} // namespace lumivane::render
