// The scripted tracking timeline: the face kinds (eyes and head-pose points)
// beside the hand kinds, and a line that cannot be read.
#include "shell/scripted_tracking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace lumivane;
using testing::HasSubstr;

TEST(ScriptedTracking, FaceKindsFillEyesBoxAndPosePoints) {
    const auto steps = shell::parse_tracking_timeline(
        "0 E 568 272 690 274 5 B 516 135 809 484 # a face\n"
        "1.5 H 622 338 636 461 534 272 723 275 579 383 685 383 P 1 2 3\n");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].result.eyes, (tracking::Eyes{{568, 272}, {690, 274}, 5}));
    EXPECT_EQ(steps[0].result.face_box, (tracking::FaceBox{516, 135, 809, 484}));
    EXPECT_TRUE(steps[0].result.pose_pts.empty());
    const auto& pose = steps[1].result.pose_pts;
    ASSERT_EQ(pose.size(), 6u);
    EXPECT_EQ(pose.front(), cv::Point(622, 338));
    EXPECT_EQ(pose.back(), cv::Point(685, 383));
    EXPECT_FALSE(steps[1].result.eyes);
    EXPECT_EQ(steps[1].result.pointers.size(), 1u);

    for (const char* bad : {"0 E 1 2 3 4\n", "0 H 1 2 3 4 5 6 7 8 9 10 11\n"}) {
        SCOPED_TRACE(bad);
        try {
            shell::parse_tracking_timeline(std::string("# fine\n") + bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("line 2"));
        }
    }
}
