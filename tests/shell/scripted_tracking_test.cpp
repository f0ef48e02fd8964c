// The scripted tracking timeline of the test hook.
#include "shell/scripted_tracking.h"

#include <gtest/gtest.h>

using namespace lumivane;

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
    EXPECT_EQ(steps[1].result.fingers[0][4], cv::Point(9, 10));
    EXPECT_EQ(steps[1].result.face_box, (tracking::FaceBox{0, 0, 50, 40}));
    EXPECT_EQ(steps[2].result, tracking::TrackingResult{}) << "a step with no hands";
    EXPECT_EQ(shell::step_at(steps, 1.49), &steps[0]);
    EXPECT_EQ(shell::step_at(steps, 1.5), &steps[1]);
    EXPECT_EQ(shell::step_at(steps, 99), &steps[2]);
    EXPECT_EQ(shell::step_at({}, 1), nullptr);
}

TEST(ScriptedTracking, BadLinesNameTheLine) {
    for (const char* text : {"0 P 1 2\n", "0 Q 1\n", "x P 1 2 3\n", "2 P 1 2 3\n1 P 1 2 3\n"}) {
        try {
            shell::parse_tracking_timeline(text);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("line "), std::string::npos) << e.what();
        }
    }
}
