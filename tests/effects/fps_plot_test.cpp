/*
 * Checks an on-screen frame-rate graph by drawing it onto plain frames and reading back single
 * pixels, whose expected colours follow from the known fill. FpsPlot keeps its samples between
 * draw calls, so the order and number of calls in a test decide what history and curve it sees.
 * The text formatter is tested apart from the drawing, under two locales.
 */
#include "effects/fps_plot.h"

#include "comma_locale.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace lumivane::effects;

namespace {
// The margin of 60 over both other channels rejects the greys and whites of border, guide and
// text, however bright.
bool greenish(const cv::Vec3b& p) {
    return p[1] > 150 && p[1] > p[0] + 60 && p[1] > p[2] + 60;
}
int green_pixels(const cv::Mat& m) {
    int n = 0;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            n += greenish(m.at<cv::Vec3b>(y, x));
    return n;
}
} // namespace

TEST(FpsPlot, ZeroRateRecordsAndDrawsNothing) {
    FpsPlot plot;
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(90, 90, 90));
    const cv::Mat before = frame.clone();
    plot.draw(frame, 0.0);
    EXPECT_FALSE(plot.history().has_value());
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0);
}

TEST(FpsPlot, GeometryAt1280x720) {
    FpsPlot plot;
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(200, 100, 51));
    const cv::Mat before = frame.clone();
    plot.draw(frame, 29.84);
    ASSERT_TRUE(plot.history().has_value());
    EXPECT_EQ(plot.history()->size(), 1u);
    const FpsPlotPanel p = fps_plot_panel(1280);
    EXPECT_EQ(p.x1, 1095);
    EXPECT_EQ(p.x2, 1265);
    EXPECT_EQ(p.y2, 61);
    // Block 1095..1264 x 15..60 darkened to 40 %; the border runs one pixel outside it.
    const cv::Vec3b dark(80, 40, 20);
    // The fill times 0.4 turns 200 into 80, 100 into 40 and 51 into 20.4, stored as 20.
    EXPECT_EQ(frame.at<cv::Vec3b>(16, 1096), dark);
    EXPECT_EQ(frame.at<cv::Vec3b>(60, 1096), dark);
    EXPECT_EQ(frame.at<cv::Vec3b>(16, 1264), dark);
    EXPECT_EQ(frame.at<cv::Vec3b>(15, 1095), cv::Vec3b(100, 100, 100));
    EXPECT_EQ(frame.at<cv::Vec3b>(61, 1265), cv::Vec3b(100, 100, 100));
    EXPECT_EQ(frame.at<cv::Vec3b>(62, 1266), before.at<cv::Vec3b>(62, 1266));
    EXPECT_EQ(frame.at<cv::Vec3b>(14, 1100), before.at<cv::Vec3b>(14, 1100));
    // Guide at 30 of 35 on row 22.
    EXPECT_EQ(frame.at<cv::Vec3b>(22, 1100), cv::Vec3b(80, 80, 80));
    // One sample: no curve.
    EXPECT_EQ(green_pixels(frame), 0);
    // Text right-aligned 8 px inside: white pixels left of column 1260, none right of it.
    cv::Mat text = frame(cv::Rect(1095, 30, 171, 25));
    // A threshold of 200 counts text only: border and guide are grey 100 and 80, and the darkened
    // block is at most 80.
    int white_right = 0, white = 0;
    for (int y = 0; y < text.rows; ++y)
        for (int x = 0; x < text.cols; ++x) {
            const cv::Vec3b v = text.at<cv::Vec3b>(y, x);
            if (v[0] > 200 && v[1] > 200 && v[2] > 200) {
                ++white;
                white_right += (1095 + x > 1259);
            }
        }
    EXPECT_GT(white, 20);
    EXPECT_EQ(white_right, 0);
}

TEST(FpsPlot, CurveRowsFollowTheScaleAndTheHistoryRolls) {
    struct Case {
        double fps;
        int row;
    } cases[] = {{48.0, 15}, {35.0, 15}, {17.5, 38}, {0.5, 61}};
    // Rows run from 61 at zero up 46 pixels to 15 at 35 FPS: 17.5 climbs 23, to row 38, and 48 is
    // held at the top. A new plot for each case keeps the line flat.
    for (const auto& c : cases) {
        FpsPlot plot;
        cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
        plot.draw(frame, c.fps);
        plot.draw(frame, c.fps); // two samples: one segment from x1 to x2
        EXPECT_TRUE(greenish(frame.at<cv::Vec3b>(c.row, 1100))) << c.fps;
        EXPECT_TRUE(greenish(frame.at<cv::Vec3b>(c.row, 1180))) << c.fps;
        EXPECT_FALSE(greenish(frame.at<cv::Vec3b>(c.row + 4, 1180))) << c.fps;
    }
    FpsPlot plot;
    cv::Mat frame(720, 1280, CV_8UC3);
    // Samples equal to their call numbers show which one was dropped: 61 calls leave 2 to 61.
    for (int i = 1; i <= 61; ++i)
        plot.draw(frame, i);
    ASSERT_EQ(plot.history()->size(), 60u);
    EXPECT_EQ(plot.history()->front(), 2.0) << "the 61st sample pushed out the oldest";
    EXPECT_EQ(plot.history()->back(), 61.0);
}

TEST(FpsPlot, TextAlwaysHasOneDecimal) {
    auto check = [] {
        EXPECT_EQ(fps_text(30.0), "30.0 FPS");
        EXPECT_EQ(fps_text(29.84), "29.8 FPS");
        EXPECT_EQ(fps_text(29.96), "30.0 FPS");
        EXPECT_EQ(fps_text(0.25), "0.2 FPS"); // exact half goes to even
    };
    check();
    lumivane::test::CommaDecimalLocale comma;
    LUMIVANE_REQUIRE_COMMA_LOCALE(comma);
    // The decimal point must survive a locale that writes a comma.
    check();
}

TEST(FpsPlot, SmallFramesAreClippedAndErrorsAreReported) {
    FpsPlot plot;
    // Narrower than the 170-pixel panel and shorter than its bottom row 61.
    cv::Mat small(40, 100, CV_8UC3, cv::Scalar(50, 50, 50));
    plot.draw(small, 30.0);
    EXPECT_EQ(small.at<cv::Vec3b>(20, 20), cv::Vec3b(20, 20, 20)) << "block cut to the frame";

    testing::internal::CaptureStdout();
    cv::Mat odd(100, 300, CV_8UC(5), cv::Scalar::all(0)); // drawing does not take 5 channels
    plot.draw(odd, 30.0);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("HUD Plot Error: ", 0), 0u) << out;
    EXPECT_EQ(plot.history()->size(), 2u) << "what was recorded before the failure stays";
}
