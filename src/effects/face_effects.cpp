/*
 * Steadies tracked eye and face positions and draws the eye glow and the face pixelation into the
 * frame. The easing functions keep no state of their own: the caller holds the optional value and
 * passes it in again with each new target. For the blur, a box goes through face_blur_region, and
 * the clipped rectangle it returns is what pixelate_face accepts. Drawing works through
 * sub-matrices that share the frame's pixels, so writing to such a view changes the frame itself.
 */
#include "effects/face_effects.h"

#include "common/pynum.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace lumivane::effects {

void ease_eyes(std::optional<EyeValues>& smooth, const EyeValues& target) {
    // An empty optional is tested first, since the distance reads the stored value. A move of 40
    // px from 100 to 140 is eased to 130, while one of 60 px jumps straight to the target.
    if (!smooth || std::hypot(target[0] - (*smooth)[0], target[1] - (*smooth)[1]) > 50.0) {
        smooth = target;
        return;
    }
    for (std::size_t i = 0; i < target.size(); ++i)
        (*smooth)[i] += (target[i] - (*smooth)[i]) * 0.75;
}

void ease_face_box(std::optional<BoxValues>& smooth, const BoxValues& target) {
    if (!smooth || std::hypot(target[0] - (*smooth)[0], target[1] - (*smooth)[1]) > 100.0) {
        smooth = target;
        return;
    }
    for (std::size_t i = 0; i < target.size(); ++i)
        (*smooth)[i] += (target[i] - (*smooth)[i]) * 0.6;
}

void draw_fast_eye(cv::Mat& frame, int cx, int cy, double radius, const cv::Scalar& bgr,
                   double alpha) {
    if (!std::isfinite(radius))
        return;
    // A radius of 10 gives a half-side of 30, which leaves room for the semi-axes of 25 and 16. A
    // radius below a third of a pixel gives 0, so the box is empty and nothing is drawn.
    const int pad = static_cast<int>(3.0 * radius);
    const int x1 = std::max(0, cx - pad), y1 = std::max(0, cy - pad);
    const int x2 = std::min(frame.cols, cx + pad), y2 = std::min(frame.rows, cy + pad);
    if (!(x1 < x2 && y1 < y2))
        return;
    cv::Mat roi = frame(cv::Rect(x1, y1, x2 - x1, y2 - y1));
    // The ellipse needs its own copy, because roi is the frame itself. Where the ellipse does not
    // reach, both inputs of the blend are equal and the pixel keeps its value.
    cv::Mat overlay = roi.clone();
    // The eye may lie off the frame: the ellipse is clipped by the box, never moved.
    cv::ellipse(overlay, cv::Point(cx - x1, cy - y1),
                cv::Size(static_cast<int>(2.5 * radius), static_cast<int>(1.6 * radius)), 0.0, 0.0,
                360.0, bgr, -1, cv::LINE_8);
    cv::addWeighted(overlay, alpha, roi, 1.0 - alpha, 0.0, roi);
}

cv::Rect face_blur_region(const BoxValues& box, double scale, cv::Size frame) {
    auto trunc = [](double v) {
        // Far-off values are clipped away below; keep them inside int range.
        return static_cast<int>(std::clamp(v, -1e9, 1e9));
    };
    int x1 = trunc(box[0]), y1 = trunc(box[1]), x2 = trunc(box[2]), y2 = trunc(box[3]);
    if (scale != 1.0 && std::isfinite(scale)) {
        const int cx = static_cast<int>(common::py::floordiv(0LL + x1 + x2, 2LL)),
                  cy = static_cast<int>(common::py::floordiv(0LL + y1 + y2, 2LL));
        // Half sizes stay fractional until the corners are truncated. A box from 10 to 21 at scale
        // 2 has centre 15 and half width 11, giving 4 to 26.
        const double half_w = (0.0 + x2 - x1) / 2.0 * scale, half_h = (0.0 + y2 - y1) / 2.0 * scale;
        x1 = trunc(cx - half_w);
        x2 = trunc(cx + half_w);
        y1 = trunc(cy - half_h);
        y2 = trunc(cy + half_h);
    }
    x1 = std::max(0, x1);
    y1 = std::max(0, y1);
    x2 = std::min(frame.width, x2);
    y2 = std::min(frame.height, y2);
    if (!(x1 < x2 && y1 < y2))
        return {};
    return {x1, y1, x2 - x1, y2 - y1};
}

const FaceBlurMasks& face_blur_masks() {
    // A local static is built on the first call, once even if several threads arrive together, and
    // is shared read-only afterwards.
    static const FaceBlurMasks masks = [] {
        FaceBlurMasks m;
        cv::Mat disc(200, 200, CV_32FC1, cv::Scalar(0.0));
        cv::ellipse(disc, cv::Point(100, 100), cv::Size(95, 95), 0.0, 0.0, 360.0, cv::Scalar(1.0),
                    -1);
        cv::GaussianBlur(disc, m.blur, cv::Size(31, 31), 0.0);
        m.inv = 1.0 - m.blur;
        return m;
    }();
    return masks;
}

void pixelate_face(cv::Mat& frame, const cv::Rect& region, double block, FaceBlurScratch& s) {
    if (region.empty() || (region & cv::Rect(0, 0, frame.cols, frame.rows)) != region)
        return;
    CV_Assert(frame.type() == CV_8UC3);
    cv::Mat roi = frame(region);
    const int px = static_cast<int>(std::max(4.0, std::isfinite(block) ? block : 4.0));
    // Integer division can make the blocks a little larger than px: 200 x 100 with px 15 shrinks
    // to 13 x 6, so the blocks come out about 15 x 17. The floor of 1 keeps a region smaller than
    // one block resizable.
    const cv::Size small(std::max(1, region.width / px), std::max(1, region.height / px));
    cv::resize(roi, s.small, small, 0, 0, cv::INTER_LINEAR);
    cv::resize(s.small, s.pixelated, region.size(), 0, 0, cv::INTER_NEAREST);
    const FaceBlurMasks& base = face_blur_masks();
    cv::resize(base.blur, s.mask, region.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(base.inv, s.inv_mask, region.size(), 0, 0, cv::INTER_LINEAR);
    // pixelated * mask + face * (1 - mask) in float, truncated back to 8 bits.
    for (int y = 0; y < region.height; ++y) {
        const float* m = s.mask.ptr<float>(y);
        const float* im = s.inv_mask.ptr<float>(y);
        const uchar* p = s.pixelated.ptr<uchar>(y);
        uchar* f = roi.ptr<uchar>(y);
        for (int x = 0; x < region.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int i = 3 * x + c;
                const float v = static_cast<float>(p[i]) * m[x] + static_cast<float>(f[i]) * im[x];
                // The clamp comes before the cast because converting a float outside the 8-bit
                // range is undefined.
                f[i] = static_cast<uchar>(std::clamp(v, 0.0f, 255.0f));
            }
    }
}

} // namespace lumivane::effects
