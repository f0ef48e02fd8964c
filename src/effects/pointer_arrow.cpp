/*
 * Draws the pointer effect on a frame and carries its motion state from call to call. Pinned
 * arrows go first, then the chaser arrow, the warning band, the hints and finally the follower
 * arrow, so the band tints the earlier arrows while the follower stays on top. Both moving arrows
 * end at the fingertip and share one stored direction, which each of them may turn. Without a
 * pointer, the pinned arrows, band and hints are still drawn as long as the pinned list was not
 * empty on entry.
 */
#include "effects/pointer_arrow.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace lumivane::effects {

namespace {

constexpr int kZoneH = 200;
constexpr int kSpacing = 10;
const cv::Scalar kRed(0, 0, 255), kYellow(0, 255, 255), kBlue(255, 0, 0);

constexpr std::array<const char*, 3> kHints = {"- Hit <space> or 'p' to pin/unpin arrow -", "",
                                               "Tracking works best in the upper region..."};
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kFontScale = 0.6;
constexpr int kLineSpacing = 25;
const cv::Scalar kHintColour(180, 180, 180);

// Rounds down for negative results too, which occur when a hint is wider than the frame: -7 over 2
// gives -4, not -3.
int floor_div(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Odd dot rows are shifted by half a spacing to stagger them. The columns run past the width so
// that the right edge is filled as well; circles clip there.
void build_pattern(cv::Mat& pattern, int w) {
    pattern.create(kZoneH, w, CV_8UC3);
    pattern.setTo(cv::Scalar(30, 30, 30));
    for (int py = 0; py < kZoneH; py += kSpacing) {
        const int offset = (py / kSpacing) % 2 == 1 ? kSpacing / 2 : 0;
        for (int px = 0; px < w + kSpacing; px += kSpacing)
            cv::circle(pattern, {px + offset, py}, 2, cv::Scalar(120, 120, 120), -1);
    }
}

// The layout has no entry for an empty hint, so k advances only for hints that are drawn. y_shift
// turns frame rows into rows of a layer that starts further down.
void put_hints(cv::Mat& dst, int w, int h, int y_shift) {
    std::size_t k = 0;
    const std::vector<HintLine> layout = hint_layout(w, h);
    for (const char* text : kHints) {
        if (*text == '\0')
            continue;
        const HintLine& at = layout[k++];
        cv::putText(dst, text, {at.x, at.y - y_shift}, kFont, kFontScale, kHintColour, 1,
                    cv::LINE_AA);
    }
}

// OpenCV's arrowedLine, red rim under a yellow core (pinned and chaser arrows).
void rimmed_arrow(cv::Mat& dst, cv::Point base, cv::Point tip) {
    cv::arrowedLine(dst, base, tip, kRed, 4, cv::LINE_8, 0, 0.15);
    cv::arrowedLine(dst, base, tip, kYellow, 2, cv::LINE_8, 0, 0.15);
}

// x2 and y2 are exclusive here. A box wholly outside the frame gives an empty rectangle, which
// callers must test before taking a view.
cv::Rect clamp_box(int x1, int y1, int x2, int y2, const cv::Mat& frame) {
    x1 = std::max(0, x1);
    y1 = std::max(0, y1);
    x2 = std::min(frame.cols, x2);
    y2 = std::min(frame.rows, y2);
    if (x2 <= x1 || y2 <= y1)
        return {};
    return {x1, y1, x2 - x1, y2 - y1};
}

} // namespace

std::vector<HintLine> hint_layout(int w, int h) {
    std::vector<HintLine> out;
    const int start_y = h - 15 - (static_cast<int>(kHints.size()) - 1) * kLineSpacing;
    for (std::size_t i = 0; i < kHints.size(); ++i) {
        // A skipped entry still counts in i, so the lines after it keep their distance.
        if (std::string(kHints[i]).empty())
            continue;
        int baseline = 0;
        const cv::Size size = cv::getTextSize(kHints[i], kFont, kFontScale, 1, &baseline);
        out.push_back({floor_div(w - size.width, 2), start_y + static_cast<int>(i) * kLineSpacing});
    }
    return out;
}

void draw_warning_zone(cv::Mat& frame, cv::Mat& pattern) {
    const int w = frame.cols, h = frame.rows;
    // A frame lower than 200 rows is covered whole, using just the first h rows of the pattern.
    const int y1 = std::max(0, h - kZoneH);
    if (pattern.empty() || pattern.cols != w)
        build_pattern(pattern, w);
    cv::Mat zone = frame.rowRange(y1, h);
    cv::addWeighted(pattern.rowRange(0, h - y1), 0.3, zone, 0.7, 0, zone);
}

void draw_hud_text(cv::Mat& frame, bool mirrored) {
    const int w = frame.cols, h = frame.rows;
    if (!mirrored) {
        put_hints(frame, w, h, 0);
        return;
    }
    // Only the rows the lines can touch: the black rest of a full-frame layer
    // adds nothing, and the flip keeps rows where they are.
    const int top = std::clamp(h - 65 - 30, 0, h);
    // With h = 720 the layer covers rows 625 to 719. top reaches h only when the frame has no
    // rows.
    if (top >= h)
        return;
    cv::Mat layer(h - top, w, frame.type(), cv::Scalar::all(0));
    put_hints(layer, w, h, top);
    cv::flip(layer, layer, 1);
    cv::Mat rows = frame.rowRange(top, h);
    cv::add(rows, layer, rows);
}

void PointerArrow::draw(cv::Mat& frame, std::optional<cv::Point> tip, ArrowRequests requests,
                        bool mirrored) {
    // Returning before the flags are read leaves requests raised for a later call.
    if (!tip && pinned_.empty())
        return;
    // The exchange reads and lowers the flag in one step, so a request raised by the other thread
    // in between is not lost. Clearing comes before pinning, so with both raised the new arrow
    // survives.
    if (requests.clear.exchange(false))
        pinned_.clear();
    // The flag is lowered even without a pointer, so such a pin request is dropped rather than
    // kept for later. The pinned arrow takes the direction left by the previous call.
    if (requests.pin.exchange(false) && tip) {
        const cv::Point base(static_cast<int>(tip->x - arrow_nx_ * kLength),
                             static_cast<int>(tip->y - arrow_ny_ * kLength));
        pinned_.push_back({*tip, base});
    }
    for (const PinnedArrow& a : pinned_) {
        rimmed_arrow(frame, a.base, a.tip);
        cv::circle(frame, a.tip, 4, kBlue, -1);
    }
    if (!tip) {
        draw_warning_zone(frame, warning_pattern_);
        draw_hud_text(frame, mirrored);
        // The follower's opacity keeps fading while no pointer is there, by 8 % a call down to
        // 0.07.
        if (arrow_alpha_ > 0.07)
            arrow_alpha_ = std::max(0.07, arrow_alpha_ * 0.92);
        return;
    }

    const int x = tip->x, y = tip->y;
    // Runs once, on the first pointer. Seeding the last position with the tip makes the first
    // speed 0, and a chaser 15 px below stays within the 20 px dead zone. The state outlives gaps,
    // so a returning finger is measured from where it was last seen.
    if (!started_) {
        started_ = true;
        chaser_ = {static_cast<double>(x), static_cast<double>(y + 15)};
        arrow_nx_ = 0.0;
        arrow_ny_ = -1.0;
        smooth_velocity_ = 0.0;
        last_ix_ = x;
        last_iy_ = y;
    }
    const double raw_dist = std::hypot(x - last_ix_, y - last_iy_);
    smooth_velocity_ = smooth_velocity_ * 0.85 + raw_dist * 0.15;
    last_ix_ = x;
    last_iy_ = y;

    {
        const double dx = x - chaser_.x, dy = y - chaser_.y;
        const double chaser_dist = std::hypot(dx, dy);
        // Within 20 px the chaser rests and the direction holds, so small finger tremor does not
        // turn the arrow.
        if (chaser_dist > 20.0) {
            const double nx = dx / chaser_dist, ny = dy / chaser_dist;
            arrow_nx_ = arrow_nx_ * 0.8 + nx * 0.2;
            arrow_ny_ = arrow_ny_ * 0.8 + ny * 0.2;
            // Mixing two unit vectors shortens the result (about 0.82 for a right angle), so it is
            // scaled back to length 1 to keep the arrow at kLength.
            const double mag = std::hypot(arrow_nx_, arrow_ny_);
            if (mag > 0.001) {
                arrow_nx_ /= mag;
                arrow_ny_ /= mag;
            }
            chaser_.x += dx * 0.25;
            chaser_.y += dy * 0.25;
        }
    }

    // Chaser arrow, blended inside its box only.
    const cv::Point base(static_cast<int>(x - arrow_nx_ * kLength),
                         static_cast<int>(y - arrow_ny_ * kLength));
    // Opacity runs from 0.45 at rest to 1 at a smoothed speed of 10 px per call; 5 px gives 0.725.
    const double target_alpha = std::min(1.0, 0.45 + (smooth_velocity_ / 10.0) * 0.55);
    chaser_alpha_ = target_alpha;
    const cv::Rect box = clamp_box(std::min(base.x, x) - 20, std::min(base.y, y) - 20,
                                   std::max(base.x, x) + 20, std::max(base.y, y) + 20, frame);
    if (!box.empty()) {
        cv::Mat roi = frame(box);
        // The arrow is painted on a copy because blending needs the untouched pixels as its second
        // input.
        roi.copyTo(roi_overlay_);
        rimmed_arrow(roi_overlay_, base - box.tl(), cv::Point(x, y) - box.tl());
        cv::addWeighted(roi_overlay_, target_alpha, roi, 1.0 - target_alpha, 0, roi);
    }

    draw_warning_zone(frame, warning_pattern_);
    draw_hud_text(frame, mirrored);

    // Follower arrow.
    smooth_v_ = smooth_v_ * 0.5 + raw_dist * 0.5;
    // Ranges from 0.07 at rest to 0.8 from 40 px per call on; 20 px gives 0.435.
    const double target = 0.07 + std::min(1.0, smooth_v_ / 40.0) * 0.73;
    double current_alpha = arrow_alpha_;
    // Rises by 60 % of the gap but falls by only 8 % a call, so the arrow appears quickly and
    // fades slowly.
    if (target > current_alpha)
        current_alpha += (target - current_alpha) * 0.6;
    else
        current_alpha = std::max(0.07, current_alpha * 0.92);
    arrow_alpha_ = current_alpha;

    // A new follower starts 60 px below the tip and closes 15 % of the distance each call, so it
    // stands 51 px below after the first.
    cv::Point2d f = follower_.value_or(cv::Point2d(x, y + 60));
    f.x += (x - f.x) * 0.15;
    f.y += (y - f.y) * 0.15;
    follower_ = f;
    double nx = arrow_nx_, ny = arrow_ny_;
    {
        const double dx = x - f.x, dy = y - f.y;
        const double dist = std::hypot(dx, dy);
        // Closer than 1 px the offset gives no steady direction, so the chaser's is kept.
        // Otherwise the result is stored and becomes the starting direction for the next call's
        // pin and chaser.
        if (dist > 1.0) {
            nx = dx / dist;
            ny = dy / dist;
            arrow_nx_ = nx;
            arrow_ny_ = ny;
        }
    }
    const cv::Point fb(static_cast<int>(x - nx * kLength), static_cast<int>(y - ny * kLength));
    // The whole-frame blend changes only what the arrow covers (equal pixels
    // blend to themselves), so the blend is limited to the arrow's box: its
    // head reaches a quarter of its length past the tip, plus the thickness.
    const int reach = static_cast<int>(std::ceil(std::hypot(x - fb.x, y - fb.y) * 0.25)) + 8;
    // For an arrow 60 px long, reach is 23. The extra 1 makes the far edges exclusive, as
    // clamp_box expects.
    const cv::Rect fbox =
        clamp_box(std::min(fb.x, x) - reach, std::min(fb.y, y) - reach,
                  std::max(fb.x, x) + reach + 1, std::max(fb.y, y) + reach + 1, frame);
    if (!fbox.empty()) {
        cv::Mat roi = frame(fbox);
        roi.copyTo(roi_overlay_);
        cv::arrowedLine(roi_overlay_, fb - fbox.tl(), cv::Point(x, y) - fbox.tl(), kYellow, 6,
                        cv::LINE_8, 0, 0.25);
        cv::addWeighted(roi_overlay_, current_alpha, roi, 1.0 - current_alpha, 0, roi);
    }
}

} // namespace lumivane::effects
