/*
 * Turns six tracked face points into a steady position and three angles. solve_head_pose fits the
 * model points to the image, mask_angles reads the angles from the rotation, and accept_pose
 * rejects jumps and smooths the rest. HeadPoseState links the frames: the last solve seeds the
 * next one, while new poses are judged against the smoothed one.
 */
#include "render/head_pose.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

namespace lumivane::render {

// The nose tip is the origin, so the solved translation is the nose's position in camera space.
const std::array<cv::Point3d, 6>& face_model_points() {
    static const std::array<cv::Point3d, 6> pts = {{
        {0.0, 0.0, 0.0},
        {0.0, -33.0, -6.5},
        {-22.5, 17.0, -13.5},
        {22.5, 17.0, -13.5},
        {-15.0, -15.0, -12.5},
        {15.0, -15.0, -12.5},
    }};
    return pts;
}

std::array<double, 3> mask_angles(const cv::Matx33d& r) {
    constexpr double deg = 180.0 / CV_PI;
    const double sy = std::sqrt(r(0, 0) * r(0, 0) + r(1, 0) * r(1, 0));
    double pitch, yaw, roll;
    // `sy` is the cosine of yaw. Near zero, pitch and roll turn about the same axis, so roll is
    // set to 0 and pitch takes the whole turn.
    if (sy > 1e-6) {
        pitch = std::atan2(r(2, 1), r(2, 2)) * deg;
        yaw = std::atan2(-r(2, 0), sy) * deg;
        roll = std::atan2(r(1, 0), r(0, 0)) * deg;
    } else {
        pitch = std::atan2(-r(1, 2), r(1, 1)) * deg;
        yaw = std::atan2(-r(2, 0), sy) * deg;
        roll = 0.0;
    }
    // The model's y runs up and the image's down: a face seen straight on
    // comes out near 180 degrees of pitch.
    auto fold = [](double a) { return a > 90.0 ? a - 180.0 : a < -90.0 ? a + 180.0 : a; };
    constexpr double max_angle = 45.0;
    // A pitch of 170 folds to -10; one of -100 folds to 80 and is clamped to 45.
    pitch = std::clamp(fold(pitch), -max_angle, max_angle);
    yaw = std::clamp(fold(yaw), -max_angle, max_angle);
    return {pitch, yaw, roll};
}

const PoseValues& accept_pose(HeadPoseState& s, const PoseValues& raw) {
    bool valid = true;
    if (s.smooth) {
        const PoseValues& prev = *s.smooth;
        valid = !(std::abs(raw[3] - prev[3]) > 75.0 || std::abs(raw[4] - prev[4]) > 75.0 ||
                  std::abs(raw[2] - prev[2]) > 300.0);
    }
    if (valid) {
        // Strikes count rejections in a row, so the 31st may replace the held pose; at an
        // implausible depth the old pose stays and the count goes on.
        s.bad_pose_strikes = 0;
    } else if (++s.bad_pose_strikes > 30 && raw[2] > 100.0 && raw[2] < 5000.0) {
        // Held too long at a plausible depth: the face moved, take it afresh.
        s.smooth.reset();
        s.bad_pose_strikes = 0;
    }
    if (!s.smooth) {
        s.smooth = raw;
    } else if (valid) {
        // From 100 toward a steady 104, x moves to 103 and stops there, the remaining 1 being
        // within the dead band of 2.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const double delta = raw[i] - (*s.smooth)[i];
            const double thresh = i < 3 ? 2.0 : 0.55;
            if (std::abs(delta) > thresh)
                (*s.smooth)[i] += 0.75 * delta;
        }
    }
    return *s.smooth;
}

std::optional<PoseValues> solve_head_pose(HeadPoseState& s, const std::vector<cv::Point>& pts,
                                          cv::Size frame) {
    if (pts.size() != 6 || frame.width <= 0 || frame.height <= 0)
        return std::nullopt;
    // The old guess belongs to another camera matrix and could start the solver far from the
    // answer.
    if (s.cam_size != frame) {
        const double w = frame.width, h = frame.height;
        s.cam_mat = cv::Matx33d(w, 0.0, w / 2.0, 0.0, w, h / 2.0, 0.0, 0.0, 1.0);
        s.cam_size = frame;
        s.last_rvec.reset();
        s.last_tvec.reset();
    }
    std::array<cv::Point2d, 6> img;
    for (std::size_t i = 0; i < 6; ++i)
        img[i] = cv::Point2d(pts[i]);
    const cv::Mat model(6, 1, CV_64FC3, const_cast<cv::Point3d*>(face_model_points().data()));
    const cv::Mat image(6, 1, CV_64FC2, img.data());
    const cv::Vec4d dist(0.0, 0.0, 0.0, 0.0);
    cv::Vec3d rvec, tvec;
    const bool guess = s.last_rvec.has_value();
    if (guess) {
        rvec = *s.last_rvec;
        tvec = *s.last_tvec;
    }
    if (!cv::solvePnP(model, image, cv::Mat(s.cam_mat), dist, rvec, tvec, guess,
                      cv::SOLVEPNP_ITERATIVE))
        return std::nullopt;
    // Points in a line (or all in one place) can leave the solver with no
    // number at all; such a solve counts as a failure.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(rvec[i]) || !std::isfinite(tvec[i]))
            return std::nullopt;
    // Stored before the jump test, so even a rejected pose seeds the next solve.
    s.last_rvec = rvec;
    s.last_tvec = tvec;
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    const auto a = mask_angles(r);
    return accept_pose(s, {tvec[0], tvec[1], tvec[2], a[0], a[1], a[2]});
}

} // namespace lumivane::render
