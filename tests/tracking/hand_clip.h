#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

// A clip of Debian's opencv-doc hand picture (an open hand, fingers to the
// right) moved and scaled over a plain background, with its index fingertip
// labelled in every frame.
namespace lumivane::tracking::fixtures {

inline constexpr const char* hand_picture = "/usr/share/doc/opencv-doc/opencv4/html/handSrc.jpg";
// In the 640 x 480 picture: the index fingertip, and the hand's span from
// the picture's left edge (the wrist) to the middle fingertip.
inline const cv::Point2d hand_picture_tip{488, 140};
inline constexpr double hand_picture_span = 550;

struct HandClipFrame {
    cv::Mat bgr;
    cv::Point2d tip;  // working-frame pixels
    double hand_size; // working-frame pixels
};

// Frame i of n on a canvas: the picture scaled from `scale0` to `scale1`,
// its centre moved from `c0` to `c1`.
inline HandClipFrame hand_clip_frame(const cv::Mat& picture, int i, int n, cv::Size canvas,
                                     double scale0, double scale1, cv::Point2d c0, cv::Point2d c1) {
    const double t = n > 1 ? double(i) / (n - 1) : 0.0;
    const double s = scale0 + (scale1 - scale0) * t;
    const cv::Point2d c = c0 + (c1 - c0) * t;
    HandClipFrame f;
    f.bgr = cv::Mat(canvas, CV_8UC3, cv::Scalar(170, 178, 176));
    cv::Mat scaled;
    cv::resize(picture, scaled, cv::Size(), s, s, cv::INTER_AREA);
    const cv::Point2d corner(c.x - scaled.cols / 2.0, c.y - scaled.rows / 2.0);
    const cv::Rect dst(cvRound(corner.x), cvRound(corner.y), scaled.cols, scaled.rows);
    const cv::Rect inside = dst & cv::Rect(cv::Point(0, 0), canvas);
    scaled(cv::Rect(inside.tl() - dst.tl(), inside.size())).copyTo(f.bgr(inside));
    f.tip = cv::Point2d(dst.x, dst.y) + hand_picture_tip * s;
    f.hand_size = hand_picture_span * s;
    return f;
}

} // namespace lumivane::tracking::fixtures
