/*
 * Checks the countdown that runs before a snapshot: the mapping from elapsed seconds to the number
 * shown, the stage that draws it, and the capture at its end. The stage reads snapshot_mode and
 * snapshot_start_time from the shared state, so the tests move the start time back instead of
 * waiting. While time remains it replaces tick.final; once due it stores proc_frame in backimage,
 * clears snapshot_mode and posts one prompt.
 */
#include "render_harness.h"

#include "render/countdown.h"
#include "render/stages.h"
#include "test_support.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

using namespace lumivane;
using test::RenderHarness;

TEST(SnapshotCountdown, RemainingSeconds) {
    struct Case {
        double elapsed;
        int remaining;
    };
    // The fraction is dropped toward zero before subtracting from 6: 0.99 gives 6 - 0 = 6 and 5.99
    // gives 6 - 5 = 1. A start slightly in the future, -0.5, therefore still shows 6, not the 7
    // that flooring would give.
    for (const Case& c : {Case{0.0, 6}, Case{0.99, 6}, Case{1.0, 5}, Case{5.99, 1}, Case{6.0, 0},
                          Case{6.01, 0}, Case{-0.5, 6}, Case{-1.0, 7}}) {
        SCOPED_TRACE(c.elapsed);
        EXPECT_EQ(render::countdown_remaining(c.elapsed), c.remaining);
    }
}

TEST(SnapshotCountdown, DrawsTheNumberThenCapturesOnce) {
    RenderHarness h(320, 180);
    auto& ctx = h.ctx();
    h.state.snapshot_mode = true;
    h.state.snapshot_start_time = h.clock.peek() - 0.5;

    render::Tick tick;
    tick.proc_frame = cv::Mat(180, 320, CV_8UC3, cv::Scalar(200, 200, 200));
    tick.final = tick.proc_frame.clone();
    // Shares the pixels and keeps that buffer alive, so its address cannot be reused and the
    // pointer comparison below means something.
    const cv::Mat before = tick.final;
    render::stages::snapshot_countdown(tick, ctx);
    ASSERT_NE(tick.final.data, before.data); // a new, blended frame
    cv::imwrite((test::artifact_dir("render") / "countdown_6.png").string(), tick.final);
    // Corners keep their values; the middle has the half-green number.
    EXPECT_EQ(tick.final.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 200, 200));
    cv::Mat green;
    // Half of 200 plus half of pure green is 100, 227.5, 100, so either rounding of 227.5 is
    // accepted. The black outline blends to 100 in all channels and falls outside the range.
    cv::inRange(tick.final, cv::Scalar(100, 227, 100), cv::Scalar(100, 228, 100), green);
    const cv::Rect box = cv::boundingRect(green);
    EXPECT_GT(box.area(), 0);
    EXPECT_NEAR(box.x + box.width / 2.0, 160, 6);
    EXPECT_NEAR(box.y + box.height / 2.0, 90, 10);
    EXPECT_EQ(tick.final.at<cv::Vec3b>(box.y + box.height / 2, 0), cv::Vec3b(200, 200, 200));
    EXPECT_TRUE(h.state.snapshot_mode);

    // 6 s later: captured (unmirrored proc_frame), nothing drawn, one prompt.
    h.state.snapshot_start_time = h.clock.peek() - 6.01;
    tick.final = tick.proc_frame.clone();
    const auto* final_data = tick.final.data;
    h.services.prompt_save_snapshot = [] {};
    ctx.services.prompt_save_snapshot = [] {};
    render::stages::snapshot_countdown(tick, ctx);
    EXPECT_EQ(tick.final.data, final_data);
    EXPECT_FALSE(h.state.snapshot_mode);
    auto back = h.state.backimage.load();
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back->data, tick.proc_frame.data); // a copy
    EXPECT_EQ(cv::norm(*back, tick.proc_frame, cv::NORM_INF), 0.0);
    EXPECT_EQ(h.posted.size(), 1u);
    // With snapshot_mode already cleared, neither entry point may capture or prompt again.
    render::stages::snapshot_countdown(tick, ctx);
    EXPECT_FALSE(render::capture_snapshot_if_due(tick, ctx));
    EXPECT_EQ(h.posted.size(), 1u);
}

// The number blended around itself against the whole-frame blend of a drawn
// copy: every number, the tick's size, and frames the number runs off. The
// tick's own frame is drawn on; a frame held elsewhere too stays as it was.
TEST(SnapshotCountdown, TheNumberBlendedOnItsBoxEqualsTheWholeFrameBlend) {
    cv::RNG rng(4);
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(320, 180), cv::Size(60, 40)})
        for (int remaining = 1; remaining <= 5; ++remaining) {
            cv::Mat frame(size, CV_8UC3);
            rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
            const std::string text = std::to_string(remaining);
            int baseline = 0;
            const cv::Size ts = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 5, 12, &baseline);
            // putText takes the bottom-left corner, hence the added height. The floor matters when
            // the text is larger than the frame: -20.5 must become -21, while a bare cast gives
            // -20.
            const cv::Point org(static_cast<int>(std::floor((size.width - ts.width) / 2.0)),
                                static_cast<int>(std::floor((size.height + ts.height) / 2.0)));
            cv::Mat overlay = frame.clone(), expected;
            // The wider black stroke goes first so that the green leaves a rim of it visible.
            cv::putText(overlay, text, org, cv::FONT_HERSHEY_SIMPLEX, 5, cv::Scalar(0, 0, 0), 17);
            cv::putText(overlay, text, org, cv::FONT_HERSHEY_SIMPLEX, 5, cv::Scalar(0, 255, 0), 12);
            cv::addWeighted(overlay, 0.5, frame, 0.5, 0, expected);

            const cv::Mat held = frame.clone();
            // The argument shares its buffer with held, so drawing in place would alter both.
            const cv::Mat from_held = render::draw_countdown_number(held, remaining);
            EXPECT_EQ(cv::norm(from_held, expected, cv::NORM_INF), 0.0) << size << " " << text;
            EXPECT_EQ(cv::norm(held, frame, cv::NORM_INF), 0.0) << "a held frame is not drawn on";
            cv::Mat own = frame.clone();
            // Taken before the move, which leaves own empty; as sole owner, the frame can be drawn
            // on without a copy.
            const uchar* data = own.data;
            const cv::Mat from_own = render::draw_countdown_number(std::move(own), remaining);
            EXPECT_EQ(from_own.data, data);
            EXPECT_EQ(cv::norm(from_own, expected, cv::NORM_INF), 0.0) << size << " " << text;
        }
}
