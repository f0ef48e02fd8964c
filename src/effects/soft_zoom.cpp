/*
 * Cuts a rectangle out of the frame and stretches it back to the frame's size, using the same
 * rectangle for the mask so the two stay aligned. Both public overloads forward to one template
 * and differ only in the publish() it picks to store the rectangle. The result shares its pixels
 * with the inputs when the zoom is off and with the destination buffers when it is on.
 */
#include "effects/soft_zoom.h"

#include "common/pynum.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace lumivane::effects {

namespace py = common::py;

CropRect soft_zoom_crop(double zoom, int pan_x, int pan_y, int frame_w, int frame_h) {
    zoom = std::clamp(zoom, 1.0, kSoftZoomMax);
    // int(W / zoom): real division truncated; at least one pixel so the
    // published crop always has x1 < x2 and y1 < y2.
    int new_w = std::max(1, static_cast<int>(py::to_int(frame_w / zoom)));
    int new_h = std::max(1, static_cast<int>(py::to_int(frame_h / zoom)));
    // Pushed back inside the frame: first against the far edge, then against 0.
    int x1 = static_cast<int>(std::max<long long>(
        0, std::min<long long>(pan_x - py::floordiv(new_w, 2LL), frame_w - new_w)));
    int y1 = static_cast<int>(std::max<long long>(
        0, std::min<long long>(pan_y - py::floordiv(new_h, 2LL), frame_h - new_h)));
    // Zoom 2 on 1280 x 720 with pan (100, 360) gives a 640 x 360 crop: x1 = 100 - 320 is raised to
    // 0, y1 = 360 - 180 stays 180, so the result is (0, 180, 640, 540).
    return {x1, y1, x1 + new_w, y1 + new_h};
}

namespace {
void publish(CurrentCrop& to, const CropRect& r) {
    to.store(r);
}
void publish(common::SharedValue<std::array<int, 4>>& to, const CropRect& r) {
    to.store(std::array<int, 4>{r.x1, r.y1, r.x2, r.y2});
}

template <typename Published>
ZoomResult zoom(const cv::Mat& frame, const cv::Mat& mask, const SoftZoomParams& p,
                cv::Mat& frame_dst, cv::Mat& mask_dst, Published& current_crop) {
    const double zoom = p.zoom;
    // Negated because NaN fails every comparison and so lands on the off path too.
    if (!(zoom > kSoftZoomOff)) {
        CropRect off{0, 0, p.w, p.h};
        publish(current_crop, off);
        return {frame, mask, off, false};
    }
    // Measured on the frame itself rather than p.w x p.h, so the rectangle is a valid region of
    // the frame.
    const CropRect crop = soft_zoom_crop(zoom, p.pan_x, p.pan_y, frame.cols, frame.rows);
    publish(current_crop, crop);

    const cv::Rect roi(crop.x1, crop.y1, crop.x2 - crop.x1, crop.y2 - crop.y1);
    const cv::Size full(frame.cols, frame.rows);
    cv::resize(frame(roi), frame_dst, full, 0, 0, cv::INTER_LINEAR);
    // Drawn after the resize, so the cross keeps its size and thickness at every zoom.
    if (p.is_panning)
        cv::drawMarker(frame_dst,
                       cv::Point(static_cast<int>(py::floordiv(p.w, 2LL)),
                                 static_cast<int>(py::floordiv(p.h, 2LL))),
                       cv::Scalar(255, 180, 50), cv::MARKER_CROSS, 40, 2);
    ZoomResult r{frame_dst, cv::Mat(), crop, true};
    // Without a mask the result's mask stays empty, and mask_dst keeps whatever an earlier call
    // left in it.
    if (!mask.empty()) {
        cv::resize(mask(roi), mask_dst, full, 0, 0, cv::INTER_LINEAR);
        r.mask = mask_dst;
    }
    return r;
}
} // namespace

ZoomResult apply_soft_zoom(const cv::Mat& frame, const cv::Mat& mask, const SoftZoomParams& p,
                           cv::Mat& frame_dst, cv::Mat& mask_dst, CurrentCrop& current_crop) {
    return zoom(frame, mask, p, frame_dst, mask_dst, current_crop);
}

ZoomResult apply_soft_zoom(const cv::Mat& frame, const cv::Mat& mask, const SoftZoomParams& p,
                           cv::Mat& frame_dst, cv::Mat& mask_dst,
                           common::SharedValue<std::array<int, 4>>& current_crop) {
    return zoom(frame, mask, p, frame_dst, mask_dst, current_crop);
}

} // namespace lumivane::effects
