// The video frame adjustments and the automatic colour balance.
#include "video/video_adjust.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <vector>

namespace lumivane::video {
namespace {

// One table entry: the settings and input level, then the expected output in the frame's channel
// order.
struct LutCase {
    int balance;
    double bright, contrast;
    int level;
    int blue, green, red;
};

// The rows fix the order of the steps: contrast about 127.5, then balance, which lowers blue and
// raises red, then brightness, with the fraction cut only at the end. In the last row level 0
// becomes 63.75 at contrast 0.5; balance 10 gives 53.75, 63.75 and 73.75, and times 1.5 that is
// 80, 95 and 110. Rounding between steps would break this row.
TEST(VideoLut, EntriesTable) {
    const LutCase cases[] = {
        {0, 1.0, 0.0, 0, 127, 127, 127},     {0, 1.0, 0.0, 255, 127, 127, 127},
        {0, 1.0, 2.0, 0, 0, 0, 0},           {0, 1.0, 2.0, 10, 0, 0, 0},
        {0, 1.0, 2.0, 100, 72, 72, 72},      {0, 1.0, 2.0, 127, 126, 126, 126},
        {0, 1.0, 2.0, 128, 128, 128, 128},   {0, 1.0, 2.0, 200, 255, 255, 255},
        {0, 1.0, 1.5, 100, 86, 86, 86},      {0, 1.0, 1.5, 200, 236, 236, 236},
        {100, 1.0, 1.0, 0, 0, 0, 100},       {100, 1.0, 1.0, 10, 0, 10, 110},
        {100, 1.0, 1.0, 100, 0, 100, 200},   {100, 1.0, 1.0, 127, 27, 127, 227},
        {100, 1.0, 1.0, 128, 28, 128, 228},  {100, 1.0, 1.0, 200, 100, 200, 255},
        {100, 1.0, 1.0, 255, 155, 255, 255}, {-30, 1.0, 1.0, 0, 30, 0, 0},
        {-30, 1.0, 1.0, 10, 40, 10, 0},      {-30, 1.0, 1.0, 255, 255, 255, 225},
        {0, 0.0, 1.0, 200, 0, 0, 0},         {0, 3.0, 1.0, 10, 30, 30, 30},
        {0, 3.0, 1.0, 85, 255, 255, 255},    {50, 2.0, 1.0, 127, 154, 254, 255},
        {50, 2.0, 1.0, 10, 0, 20, 120},      {10, 1.5, 0.5, 0, 80, 95, 110},
    };
    for (const auto& c : cases) {
        const cv::Mat lut = build_video_lut(c.balance, c.bright, c.contrast);
        const cv::Vec3b e = lut.at<cv::Vec3b>(0, c.level);
        EXPECT_EQ(cv::Vec3i(e[0], e[1], e[2]), cv::Vec3i(c.blue, c.green, c.red))
            << "balance " << c.balance << " bright " << c.bright << " contrast " << c.contrast
            << " level " << c.level;
    }
}

// Row 0 runs through all grey levels and row 1 has unequal channels, so a change that grey pixels
// would hide still shows.
cv::Mat ramp() {
    cv::Mat f(2, 256, CV_8UC3);
    for (int x = 0; x < 256; ++x) {
        f.at<cv::Vec3b>(0, x) = cv::Vec3b(x, x, x);
        f.at<cv::Vec3b>(1, x) = cv::Vec3b(x, 255 - x, x / 2);
    }
    return f;
}

TEST(AdjustVideoFrame, NeutralIsACopyThatSharesNothing) {
    const cv::Mat src = ramp();
    VideoLutCache cache;
    cv::Mat out = adjust_video_frame(src, {}, cache);
    EXPECT_EQ(cv::norm(out, src, cv::NORM_INF), 0.0);
    EXPECT_NE(out.data, src.data);
    // Overwriting the result must leave the source as it was; pixel 200 of the grey row still
    // reads 200.
    out.setTo(cv::Scalar::all(9));
    EXPECT_EQ(src.at<cv::Vec3b>(0, 200), cv::Vec3b(200, 200, 200));
    // Neutral settings take a path that never builds the table.
    EXPECT_EQ(cache.rebuilds, 0);
    // Two results never share storage either.
    VideoAdjustments a;
    a.contrast = 1.2;
    // Both results are held at once, so a buffer reused between calls would show up as equal
    // pointers.
    const cv::Mat r1 = adjust_video_frame(src, a, cache);
    const cv::Mat r2 = adjust_video_frame(src, a, cache);
    EXPECT_NE(r1.data, r2.data);
}

TEST(AdjustVideoFrame, SaturationAtOrBelowOneHundredthIsTwoLevel) {
    // Grey values 127 and 128 straddle the threshold.
    cv::Mat src(1, 3, CV_8UC3);
    src.at<cv::Vec3b>(0, 0) = cv::Vec3b(127, 127, 127);
    src.at<cv::Vec3b>(0, 1) = cv::Vec3b(128, 128, 128);
    src.at<cv::Vec3b>(0, 2) = cv::Vec3b(255, 0, 0);
    VideoLutCache cache;
    // The limit itself belongs to the two-level side. Grey 127 turns black and 128 turns white.
    for (double sat : {0.01, 0.0}) {
        VideoAdjustments a;
        a.sat = sat;
        const cv::Mat out = adjust_video_frame(src, a, cache);
        EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
        EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 255, 255));
        EXPECT_EQ(out.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 0)); // grey 29
    }
    VideoAdjustments nearly;
    nearly.sat = 0.011;
    const cv::Mat out = adjust_video_frame(src, nearly, cache);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(127, 127, 127)); // equal channels stay
    const cv::Vec3b blue = out.at<cv::Vec3b>(0, 2);
    EXPECT_NE(blue, cv::Vec3b(0, 0, 0));
    // Blue and red were 255 apart in the source, so a gap under 10 means the colour is almost gone
    // without the pixel being forced to black or white.
    EXPECT_LT(blue[0] - blue[2], 10); // nearly grey, not two-level
}

TEST(AdjustVideoFrame, FlipComesAfterTheColourSteps) {
    cv::Mat src(1, 4, CV_8UC3, cv::Scalar(0, 0, 0));
    src.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 255);
    VideoAdjustments a;
    a.flipped = true;
    a.balance = -100; // red 255 - 100
    VideoLutCache cache;
    cv::Mat out = adjust_video_frame(src, a, cache);
    // The red pixel moves from column 0 to column 3. Balance -100 adds 100 to blue and takes 100
    // from red: 0 + 100 and 255 - 100.
    EXPECT_EQ(out.at<cv::Vec3b>(0, 3), cv::Vec3b(100, 0, 155));
    a.balance = 0;
    a.sat = 0.0; // black and white, flipped too
    out = adjust_video_frame(src, a, cache);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
}

TEST(AdjustVideoFrame, TheTableIsRebuiltOnlyWhenItsKeyChanges) {
    const cv::Mat src = ramp();
    VideoLutCache cache;
    VideoAdjustments a;
    a.contrast = 1.2;
    adjust_video_frame(src, a, cache);
    a.sat = 0.5; // saturation and flip never touch the table
    a.flipped = true;
    adjust_video_frame(src, a, cache);
    EXPECT_EQ(cache.rebuilds, 1);
    a.contrast = 1.3;
    adjust_video_frame(src, a, cache);
    // Going back to 1.2 builds again because the cache holds one table, not one per key: 1.2, 1.3
    // and 1.2 make three builds.
    a.contrast = 1.2;
    adjust_video_frame(src, a, cache);
    EXPECT_EQ(cache.rebuilds, 3);
    // Neutral skips the table; the last key used again reuses it.
    adjust_video_frame(src, VideoAdjustments{}, cache);
    adjust_video_frame(src, a, cache);
    EXPECT_EQ(cache.rebuilds, 3);
}

struct SearchRun {
    int balance;
    double slider;
    int steps; // measurements
};

// Plays the caller's part in the search: measures the same frame again and again, feeding back the
// balance from the step before, until a step says it is done. That last step changes nothing, so
// the result holds the values of the one before it, or the start values if the first was done.
SearchRun run_search(int blue, int red, int start = 0) {
    cv::Mat frame(60, 120, CV_8UC3, cv::Scalar(0, 255, 255)); // the border does not count
    // The inner block is the middle two thirds: 60 / 6 = 10 and 120 / 6 = 20 are left out on each
    // side.
    frame(cv::Range(10, 50), cv::Range(20, 100)).setTo(cv::Scalar(blue, 128, red));
    SearchRun r{start, static_cast<double>(start), 0};
    for (int s = 0;; ++s) {
        ++r.steps;
        const BalanceStep step = auto_balance_step(frame, r.balance, s);
        if (step.done)
            return r;
        r.slider = step.slider;
        r.balance = step.balance;
    }
}

TEST(AutoBalance, RunTable) {
    // A mild cast meets the balance point at once.
    SearchRun r = run_search(130, 120);
    // Half the difference of 10 is 5, which brings both channels to 125; the second measurement
    // finds nothing left to do.
    EXPECT_EQ(r.balance, 5);
    EXPECT_EQ(r.steps, 2);
    r = run_search(120, 130);
    EXPECT_EQ(r.balance, -5);
    // A difference of exactly one level is not below one: the half-level
    // nudge is cut to 0 each time, until the last step.
    r = run_search(121, 120);
    EXPECT_EQ(r.balance, 0);
    // The nudge starts from the whole balance, not from the last slider value, so the halves never
    // add up to 1.
    EXPECT_DOUBLE_EQ(r.slider, 0.5);
    EXPECT_EQ(r.steps, kAutoBalanceLastStep + 1);
    // A strong cast stops at the limit, where clipping keeps a difference.
    r = run_search(250, 30);
    // At 100 blue is 150 and red 130. The remaining 20 would ask for more, but the limit holds and
    // the search runs to its last step.
    EXPECT_EQ(r.balance, 100);
    EXPECT_EQ(r.steps, kAutoBalanceLastStep + 1);
    // Below one level at the balance it starts from: one measurement, no change.
    r = run_search(127, 113, 7);
    // Balance 7 already turns 127 and 113 into 120 each.
    EXPECT_EQ(r.balance, 7);
    EXPECT_EQ(r.steps, 1);
}

TEST(AutoBalance, OnlyTheMiddleTwoThirdsAreMeasured) {
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(255, 0, 0));
    // 720 / 6 = 120 and 1280 / 6 = 213.3, cut to 213; the far edges are 600 and 1066. The border
    // is pure blue, so measuring even one row or column too many would lift the difference above
    // zero.
    frame(cv::Range(120, 600), cv::Range(213, 1066)).setTo(cv::Scalar(100, 100, 100));
    const BalanceStep s = auto_balance_step(frame, 0, 0);
    EXPECT_TRUE(s.done);
    EXPECT_DOUBLE_EQ(s.diff, 0.0);
}

} // namespace
} // namespace lumivane::video
