// The scripted tracking timeline of the test hook: the hand kinds, the face kinds
// (eyes and head-pose points), and lines that cannot be read.
#include "shell/scripted_tracking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace lumivane;

// A line starts with its time, followed by any number of kinds with their values. The comment and
// the blank line give no step, while a time alone gives an empty one, so five lines make three
// steps.
TEST(ScriptedTracking, ParsesStepsAndHoldsEachUntilTheNext) {
    const auto steps = shell::parse_tracking_timeline("# a comment\n"
                                                      "0 P 10 20 30.5 L 5 6 70\n"
                                                      "\n"
                                                      "1.5 F 1 2 3 4 5 6 7 8 9 10 B 0 0 50 40\n"
                                                      "2\n");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].result.pointers, (std::vector<tracking::Pointer>{{10, 20, 30.5}}));
    EXPECT_EQ(steps[0].result.palms, (std::vector<tracking::Palm>{{5, 6, 70}}));
    ASSERT_EQ(steps[1].result.fingers.size(), 1u);
    // F takes ten numbers as five x, y pairs; the last pair is 9 10.
    EXPECT_EQ(steps[1].result.fingers[0][4], cv::Point(9, 10));
    EXPECT_EQ(steps[1].result.face_box, (tracking::FaceBox{0, 0, 50, 40}));
    EXPECT_EQ(steps[2].result, tracking::TrackingResult{}) << "a step with no hands";
    EXPECT_EQ(shell::step_at(steps, 1.49), &steps[0]);
    // A step begins exactly at its own time: 1.49 still gives the first, 1.5 the second. The last
    // one holds without end.
    EXPECT_EQ(shell::step_at(steps, 1.5), &steps[1]);
    EXPECT_EQ(shell::step_at(steps, 99), &steps[2]);
    EXPECT_EQ(shell::step_at({}, 1), nullptr);
}

TEST(ScriptedTracking, BadLinesNameTheLine) {
    // In order: too few values, an unknown kind, a time that is not a number, and a time earlier
    // than the line before.
    for (const char* text : {"0 P 1 2\n", "0 Q 1\n", "x P 1 2 3\n", "2 P 1 2 3\n1 P 1 2 3\n"}) {
        try {
            shell::parse_tracking_timeline(text);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("line "), std::string::npos) << e.what();
        }
    }
}

using testing::HasSubstr;

TEST(ScriptedTracking, FaceKindsFillEyesBoxAndPosePoints) {
    // E takes two points and one more number, H takes six points. Different kinds can share a
    // line, and a comment may follow the values.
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
    // Nothing carries over from the step before: the eyes given at time 0 are absent here.
    EXPECT_FALSE(steps[1].result.eyes);
    EXPECT_EQ(steps[1].result.pointers.size(), 1u);

    // Each line is one number short: 4 of 5 for E, 11 of 12 for H.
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
