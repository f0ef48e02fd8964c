// The face mask's head pose: solve, angle folding, jump test, strikes and the
// dead-band smoothing, on points projected from a known pose.
#include "render/head_pose.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cmath>

using namespace lumivane;
using render::HeadPoseState;
using render::PoseValues;

namespace {

constexpr double kDeg = CV_PI / 180.0;

cv::Matx33d rot_x(double d) {
    const double c = std::cos(d * kDeg), s = std::sin(d * kDeg);
    return {1, 0, 0, 0, c, -s, 0, s, c};
}
cv::Matx33d rot_y(double d) {
    const double c = std::cos(d * kDeg), s = std::sin(d * kDeg);
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}
cv::Matx33d rot_z(double d) {
    const double c = std::cos(d * kDeg), s = std::sin(d * kDeg);
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

// The rotation whose angles come out as (pitch, yaw, roll) after folding: the
// model's y runs up and the picture's down, hence the half turn about x.
cv::Matx33d face_rotation(double pitch, double yaw, double roll) {
    return rot_z(roll) * rot_y(yaw) * rot_x(pitch + 180.0);
}

// The six model points seen by the stage's camera (f = w, centre of the frame).
std::vector<cv::Point> project(const cv::Matx33d& r, cv::Vec3d t, cv::Size frame) {
    const double w = frame.width, h = frame.height;
    const cv::Matx33d cam(w, 0, w / 2, 0, w, h / 2, 0, 0, 1);
    cv::Vec3d rvec;
    cv::Rodrigues(r, rvec);
    std::vector<cv::Point3d> model(render::face_model_points().begin(),
                                   render::face_model_points().end());
    std::vector<cv::Point2d> img;
    cv::projectPoints(model, rvec, t, cam, cv::noArray(), img);
    std::vector<cv::Point> pts;
    for (const auto& p : img)
        pts.emplace_back(cvRound(p.x), cvRound(p.y));
    return pts;
}

TEST(HeadPose, AProjectedPoseIsSolvedAndSmoothedBackWithin1DegreeAnd5Units) {
    const cv::Size frame(1280, 720);
    const cv::Vec3d t(30, -20, 600);
    const auto pts = project(face_rotation(-10, 20, 5), t, frame);
    HeadPoseState s;
    std::optional<PoseValues> pose;
    for (int i = 0; i < 10; ++i) // the same points on several frames, as tracking gives them
        pose = render::solve_head_pose(s, pts, frame);
    ASSERT_TRUE(pose);
    const PoseValues want{t[0], t[1], t[2], -10, 20, 5};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR((*pose)[i], want[i], 5.0) << i;
    for (int i = 3; i < 6; ++i)
        EXPECT_NEAR((*pose)[i], want[i], 1.0) << i;
    EXPECT_EQ(s.bad_pose_strikes, 0);
    EXPECT_TRUE(s.last_rvec);

    // A camera switch to another size: a new camera matrix, the same pose.
    const cv::Size other(640, 480);
    pose = render::solve_head_pose(s, project(face_rotation(-10, 20, 5), t, other), other);
    ASSERT_TRUE(pose);
    EXPECT_EQ(s.cam_size, other);
    EXPECT_NEAR((*pose)[2], 600, 5.0);
    EXPECT_NEAR((*pose)[4], 20, 1.0);
}

TEST(HeadPose, NotSixPointsOrPointsWithoutAPoseLeaveTheStateAlone) {
    const cv::Size frame(640, 480);
    HeadPoseState s;
    ASSERT_TRUE(
        render::solve_head_pose(s, project(face_rotation(0, 0, 0), {0, 0, 600}, frame), frame));
    const auto before = *s.smooth;
    const auto rvec = *s.last_rvec;
    auto six = project(face_rotation(0, 0, 0), {0, 0, 600}, frame);
    for (const std::vector<cv::Point>& pts :
         {std::vector<cv::Point>{}, std::vector<cv::Point>(six.begin(), six.begin() + 5), [&] {
              auto seven = six;
              seven.push_back({1, 1});
              return seven;
          }()}) {
        SCOPED_TRACE(pts.size());
        EXPECT_FALSE(render::solve_head_pose(s, pts, frame));
        EXPECT_EQ(*s.smooth, before);
        EXPECT_EQ(*s.last_rvec, rvec);
    }
    // Degenerate points (all in one place, or a 1 x 1 frame) never throw.
    HeadPoseState d;
    EXPECT_NO_THROW(render::solve_head_pose(d, std::vector<cv::Point>(6, {5, 5}), frame));
    EXPECT_NO_THROW(render::solve_head_pose(d, six, cv::Size(1, 1)));
    EXPECT_FALSE(render::solve_head_pose(d, six, cv::Size(0, 0)));
}

TEST(HeadPose, AnglesAreFoldedIntoPlus90AndClampedTo45RollIsNot) {
    struct Case {
        cv::Matx33d r;
        double pitch, yaw, roll;
    };
    for (const Case& c : {
             Case{rot_x(180), 0, 0, 0},                // straight on
             Case{rot_x(-179), 1, 0, 0},               // just past the fold
             Case{rot_x(130), -45, 0, 0},              // 130 -> -50 -> clamped
             Case{rot_x(40), 40, 0, 0},                // inside: as it is
             Case{rot_y(60), 0, 45, 0},                // yaw clamped
             Case{rot_z(130) * rot_x(180), 0, 0, 130}, // roll kept
             Case{rot_z(-170) * rot_x(180), 0, 0, -170},
         }) {
        const auto a = render::mask_angles(c.r);
        SCOPED_TRACE(testing::Message() << c.pitch << " " << c.yaw << " " << c.roll);
        EXPECT_NEAR(a[0], c.pitch, 1e-6);
        EXPECT_NEAR(a[1], c.yaw, 1e-6);
        EXPECT_NEAR(std::abs(a[2]) > 179.999 ? 180.0 : a[2],
                    std::abs(c.roll) > 179.999 ? 180.0 : c.roll, 1e-6);
    }
}

TEST(HeadPose, SmallChangesAreIgnoredLargerOnesFollowedByThreeQuarters) {
    const PoseValues start{10, 20, 600, 5, -5, 2};
    struct Case {
        int index;
        double change, moved;
    };
    for (const Case c : {Case{0, 2.0, 0}, Case{0, 2.1, 1.575}, Case{2, -2.1, -1.575},
                         Case{3, 0.5, 0}, Case{3, 1.0, 0.75}, Case{4, 1.0, 0.75},
                         Case{5, 1.0, 0.75}, Case{5, -0.55, 0}, Case{5, -0.6, -0.45}}) {
        SCOPED_TRACE(testing::Message() << c.index << " by " << c.change);
        HeadPoseState s;
        EXPECT_EQ(render::accept_pose(s, start), start); // the first pose as it is
        PoseValues raw = start;
        raw[c.index] += c.change;
        const PoseValues got = render::accept_pose(s, raw);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(got[i], start[i] + (i == c.index ? c.moved : 0.0), 1e-9) << i;
    }
}

TEST(HeadPose, JumpsAreHeldAndThe31stInARowAtAPlausibleDepthIsTakenAfresh) {
    const PoseValues start{0, 0, 600, 0, 0, 0};
    struct Case {
        PoseValues raw;
        bool rejected;
    };
    for (const Case& c : {
             Case{{0, 0, 600, 0, 80, 0}, true},  // yaw by 80
             Case{{0, 0, 600, -76, 0, 0}, true}, // pitch by 76
             Case{{0, 0, 600, 0, 75, 0}, false},
             Case{{0, 0, 900, 0, 0, 0}, false},   // depth by exactly 300
             Case{{0, 0, 900.5, 0, 0, 0}, true},  // and by 300.5
             Case{{0, 0, 600, 0, 0, 170}, false}, // roll is not tested
         }) {
        SCOPED_TRACE(testing::Message() << c.raw[2] << " " << c.raw[3] << " " << c.raw[4]);
        HeadPoseState s;
        render::accept_pose(s, start);
        const PoseValues got = render::accept_pose(s, c.raw);
        EXPECT_EQ(s.bad_pose_strikes, c.rejected ? 1 : 0);
        if (c.rejected)
            EXPECT_EQ(got, start);
        else
            EXPECT_NE(got, start);
    }

    // Thirty rejected poses hold; the 31st at depth 600 replaces the pose at once.
    HeadPoseState s;
    render::accept_pose(s, start);
    const PoseValues moved{50, 40, 1200, 0, 0, 0};
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(render::accept_pose(s, moved), start) << i;
    EXPECT_EQ(s.bad_pose_strikes, 30);
    EXPECT_EQ(render::accept_pose(s, moved), moved);
    EXPECT_EQ(s.bad_pose_strikes, 0);

    // Outside the depth window 100..5000 the hold goes on, and each further
    // rejection tests again.
    for (double tz : {6000.0, 5000.0, 100.0}) {
        SCOPED_TRACE(tz);
        HeadPoseState h;
        render::accept_pose(h, start);
        const PoseValues far{0, 0, tz, 0, 80, 0};
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(render::accept_pose(h, far), start);
        EXPECT_EQ(h.bad_pose_strikes, 40);
        const PoseValues near{0, 0, 700, 0, 80, 0};
        EXPECT_EQ(render::accept_pose(h, near), near);
    }
}

} // namespace
