#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <vector>

// The head pose of the face mask, solved from the six tracked pose points
// (nose tip, chin, two eye corners, two mouth corners), checked for
// implausible jumps and smoothed. Render thread only; no GL.
namespace lumivane::render {

// tx, ty, tz (model units, camera axes: x right, y down, z forward), then
// pitch, yaw, roll in degrees.
using PoseValues = std::array<double, 6>;

// The average face the points are fitted to, in the order of the pose points.
const std::array<cv::Point3d, 6>& face_model_points();

// Pitch, yaw, roll in degrees of a rotation matrix, pitch and yaw folded into
// [-90, 90] and clamped to [-45, 45]; roll as extracted.
std::array<double, 3> mask_angles(const cv::Matx33d& r);

struct HeadPoseState {
    cv::Size cam_size;   // the working size the camera matrix was made for
    cv::Matx33d cam_mat; // focal length w, principal point at the centre
    // The last successful solve, the next one's starting guess.
    std::optional<cv::Vec3d> last_rvec, last_tvec;
    std::optional<PoseValues> smooth; // what the mask is drawn with
    int bad_pose_strikes = 0;
};

// One raw pose through the jump test, the strike count and the dead-band
// smoothing; the pose the mask is drawn with.
const PoseValues& accept_pose(HeadPoseState& s, const PoseValues& raw);

// Solves the pose of six points in a frame of `frame` size and smooths it.
// None when the points are not six or the solver fails (the state is kept).
// A new working size makes a new camera matrix and drops the starting guess.
std::optional<PoseValues> solve_head_pose(HeadPoseState& s, const std::vector<cv::Point>& pts,
                                          cv::Size frame);

} // namespace lumivane::render
