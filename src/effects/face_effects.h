#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>

// The tracked-face effects: a coloured glow over each iris and a soft-edged
// pixelation of the face box, with the easing that steadies the tracked
// positions between detections.
namespace lumivane::effects {

// Right x, right y, left x, left y, glow radius.
using EyeValues = std::array<double, 5>;
// x1, y1, x2, y2 (not normalised).
using BoxValues = std::array<double, 4>;

// Moves `smooth` three quarters of the way to `target`; the first value, or a
// move of the right eye by more than 50 px, is taken at once.
void ease_eyes(std::optional<EyeValues>& smooth, const EyeValues& target);

// Moves `smooth` 60 % of the way to `target`; the first box, or a move of the
// top-left corner by more than 100 px, is taken at once.
void ease_face_box(std::optional<BoxValues>& smooth, const BoxValues& target);

// The glow of one eye on `frame` (8-bit BGR) in place: a filled ellipse of
// semi-axes (2.5 r, 1.6 r) around (cx, cy) blended with `alpha` into the box of
// half-side trunc(3 r), clipped to the frame. Only that box is read or written.
void draw_fast_eye(cv::Mat& frame, int cx, int cy, double radius, const cv::Scalar& bgr,
                   double alpha);

// The region the blur works on: the truncated box scaled by `scale` about its
// centre and clipped to `frame`; empty when nothing of it is left.
cv::Rect face_blur_region(const BoxValues& box, double scale, cv::Size frame);

// The soft disc the blur fades with, made once at 200 x 200 (blur weight, one
// channel, 0..1) and its complement.
struct FaceBlurMasks {
    cv::Mat blur, inv;
};
const FaceBlurMasks& face_blur_masks();

// Per-frame buffers of the blur, reused while the region keeps its size.
struct FaceBlurScratch {
    cv::Mat small, pixelated, mask, inv_mask;
};

// Pixelates `region` of `frame` (8-bit BGR) in blocks of about `block` px
// (at least 4) and blends it into the frame through the soft disc stretched
// over the region. Nothing outside the region is touched; an empty region or
// one not inside the frame does nothing.
void pixelate_face(cv::Mat& frame, const cv::Rect& region, double block, FaceBlurScratch& s);

} // namespace lumivane::effects
