/*
 * Exercises the freeze state on one thread, without a camera or a real clock. A button press only
 * sets a mode that asks for a still; the next freeze_frame_step call copies the frame and mask,
 * moves the mode on and returns flags with the shared still and the fade progress. finish_fade_out
 * then closes a fade. All of these work on one FreezeState, whose fields the tests set directly to
 * start from any mode. Times are passed in as plain seconds, so no test has to wait.
 */
#include "render/freeze_state.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace lumivane::render {
namespace {

using M = FreezeMode;

TEST(FreezeButtons, TransitionTable) {
    struct Row {
        M from;
        bool flow; // false: FREEZE, true: FREEZE FLOW
        M to;
        bool fade_restarted;
    };
    // Both buttons are tried in all six modes. FREEZE leads to PreppingHard from each mode except
    // HardFreeze, which it releases to Live. FREEZE FLOW leaves a pending request alone and
    // restarts the fade clock in one row only, FadingIn to FadingOut.
    const Row rows[] = {
        {M::HardFreeze, false, M::Live, false},
        {M::Live, false, M::PreppingHard, false},
        {M::PreppingHard, false, M::PreppingHard, false},
        {M::PreppingFlow, false, M::PreppingHard, false},
        {M::FadingIn, false, M::PreppingHard, false},
        {M::FadingOut, false, M::PreppingHard, false},
        {M::Live, true, M::PreppingFlow, false},
        {M::HardFreeze, true, M::PreppingFlow, false},
        {M::FadingIn, true, M::FadingOut, true},
        {M::PreppingHard, true, M::PreppingHard, false},
        {M::PreppingFlow, true, M::PreppingFlow, false},
        {M::FadingOut, true, M::FadingOut, false},
    };
    for (const Row& r : rows) {
        FreezeState st;
        st.current_mode = r.from;
        // 5.0 differs from the press time 42.0, so a restarted fade can be told from an untouched
        // one.
        st.fade_start_time = 5.0;
        const M left = r.flow ? st.press_flow(42.0) : st.press_freeze();
        EXPECT_EQ(left, r.from);
        EXPECT_EQ(st.current_mode.load(), r.to)
            << mode_name(r.from) << (r.flow ? " + FREEZE FLOW" : " + FREEZE");
        EXPECT_EQ(st.fade_start_time.load(), r.fade_restarted ? 42.0 : 5.0) << mode_name(r.from);
    }
}

TEST(FreezeButtons, NamesRoundTrip) {
    for (M m :
         {M::Live, M::PreppingHard, M::HardFreeze, M::PreppingFlow, M::FadingIn, M::FadingOut})
        EXPECT_EQ(mode_from_name(mode_name(m)), m);
    EXPECT_EQ(mode_name(M::PreppingFlow), "PREPPING_FLOW");
    EXPECT_FALSE(mode_from_name("live").has_value());
}

struct FrameFixture : ::testing::Test {
    cv::Mat frame{4, 6, CV_8UC3, cv::Scalar(10, 20, 30)};
    cv::Mat mask{4, 6, CV_8UC1, cv::Scalar(200)};
    FreezeState st;
};

TEST_F(FrameFixture, CaptureHappensOnceAndCopies) {
    struct Case {
        M request;
        M after;
    };
    for (Case c : {Case{M::PreppingHard, M::HardFreeze}, Case{M::PreppingFlow, M::FadingIn}}) {
        FreezeState s;
        s.current_mode = M::Live;
        s.intro_step = 30;
        s.flow_scale_step = 70;
        // Two presses before any frame: one request, one capture.
        if (c.request == M::PreppingHard) {
            s.press_freeze();
            s.press_freeze();
        } else {
            s.press_flow(1.0);
            s.press_flow(1.0);
        }
        ASSERT_EQ(s.current_mode.load(), c.request);
        const ModeFlags f1 = freeze_frame_step(s, frame, mask, 100.0);
        EXPECT_EQ(f1.mode, c.after);
        // The capture stamps the frame's time for a hard freeze too, and rewinds both step
        // counters from 30 and 70.
        EXPECT_EQ(s.fade_start_time.load(), 100.0);
        EXPECT_EQ(s.intro_step, 0);
        EXPECT_EQ(s.flow_scale_step, 0);
        ASSERT_TRUE(f1.frozen);
        // Copying a cv::Mat object shares its pixels, so different data pointers show that the
        // still has its own.
        EXPECT_NE(f1.frozen->frame.data, frame.data);
        EXPECT_NE(f1.frozen->mask.data, mask.data);

        frame.setTo(cv::Scalar(99, 99, 99)); // the camera buffer is reused next frame
        const ModeFlags f2 = freeze_frame_step(s, frame, mask, 100.1);
        EXPECT_EQ(f2.frozen, f1.frozen) << "captured again";
        EXPECT_EQ(f2.frozen->frame.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
        // Both cases use the fixture's one frame, so its colour is put back before the next
        // capture.
        frame.setTo(cv::Scalar(10, 20, 30));
    }
}

TEST_F(FrameFixture, FreezeDuringFlowCapturesANewStill) {
    st.current_mode = M::PreppingFlow;
    // Holding this pointer keeps the first still alive, so the second cannot be given the same
    // address and the inequality below means something.
    const auto first = freeze_frame_step(st, frame, mask, 1.0).frozen;
    st.press_freeze();
    const ModeFlags f = freeze_frame_step(st, frame, mask, 2.0);
    EXPECT_EQ(f.mode, M::HardFreeze);
    EXPECT_NE(f.frozen, first);
}

TEST_F(FrameFixture, FadeProgress) {
    struct Case {
        M mode;
        double fade_start;
        double now;
        double p;
        double fade_start_used;
    };
    // A fade out takes 0.25 s: 0.125 s in gives p = 0.125 / 0.25 = 0.5, and 1 s in is capped at 1.
    // FadingIn and Live report 0 at the same clock reading.
    const Case cases[] = {
        {M::FadingOut, 10.0, 10.0, 0.0, 10.0},  {M::FadingOut, 10.0, 10.125, 0.5, 10.0},
        {M::FadingOut, 10.0, 10.25, 1.0, 10.0}, {M::FadingOut, 10.0, 11.0, 1.0, 10.0},
        {M::FadingOut, 0.0, 7.0, 0.0, 7.0}, // no start time yet: counts from now
        {M::FadingIn, 10.0, 10.125, 0.0, 10.0}, {M::Live, 10.0, 10.125, 0.0, 10.0},
    };
    for (const Case& c : cases) {
        FreezeState s;
        s.current_mode = c.mode;
        s.fade_start_time = c.fade_start;
        const ModeFlags f = freeze_frame_step(s, frame, mask, c.now);
        EXPECT_DOUBLE_EQ(f.p, c.p) << mode_name(c.mode) << " at " << c.now;
        EXPECT_DOUBLE_EQ(f.fade_start, c.fade_start_used);
        EXPECT_EQ(f.is_live, c.mode == M::Live);
        EXPECT_EQ(f.is_fading_out, c.mode == M::FadingOut);
    }
}

TEST(FreezeFade, FinishDoesNotOverwriteANewRequest) {
    FreezeState st;
    st.current_mode = M::FadingOut;
    EXPECT_TRUE(st.finish_fade_out());
    EXPECT_EQ(st.current_mode.load(), M::Live);
    st.current_mode = M::PreppingHard; // FREEZE pressed during the last fade frame
    // Ending a fade is conditional: once the mode is no longer FadingOut the call returns false
    // and leaves the new request for the next frame to capture.
    EXPECT_FALSE(st.finish_fade_out());
    EXPECT_EQ(st.current_mode.load(), M::PreppingHard);
}

} // namespace
} // namespace lumivane::render
