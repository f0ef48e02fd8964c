#include "effects/histogram_panel.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace lumivane::effects;

namespace {
cv::Mat counts_of(std::initializer_list<std::pair<int, float>> bins, float rest = 0) {
    cv::Mat c(256, 1, CV_32F, cv::Scalar(rest));
    for (auto [b, v] : bins)
        c.at<float>(b) = v;
    return c;
}
} // namespace

TEST(HistogramPanel, GeometryAt1280x720) {
    const HistogramPanel p = histogram_panel(720);
    EXPECT_EQ(p.x1, 15);
    EXPECT_EQ(p.y1, 575);
    EXPECT_EQ(p.x2, 295);
    EXPECT_EQ(p.y2, 705);

    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(200, 100, 51));
    const cv::Mat before = frame.clone();
    HistogramScratch sc;
    draw_live_histogram(frame, {720, 255.0, false}, sc);
    // Backdrop: 45 % inside the 281 x 131 rectangle, where no line or curve lies.
    EXPECT_EQ(frame.at<cv::Vec3b>(576, 16), cv::Vec3b(90, 45, 23));
    EXPECT_EQ(frame.at<cv::Vec3b>(704, 294), cv::Vec3b(90, 45, 23));
    // Border on both included corners, one pixel, and nothing outside it.
    EXPECT_EQ(frame.at<cv::Vec3b>(575, 15), cv::Vec3b(180, 180, 180));
    EXPECT_EQ(frame.at<cv::Vec3b>(705, 295), cv::Vec3b(180, 180, 180));
    EXPECT_EQ(frame.at<cv::Vec3b>(574, 15), before.at<cv::Vec3b>(574, 15));
    EXPECT_EQ(frame.at<cv::Vec3b>(706, 296), before.at<cv::Vec3b>(706, 296));
    // Guide lines measured from the panel's bottom edge, 5 px inside left and right.
    for (int row : {705 - 32, 705 - 65, 705 - 97}) {
        EXPECT_EQ(frame.at<cv::Vec3b>(row, 21), cv::Vec3b(80, 80, 80)) << row;
        EXPECT_EQ(frame.at<cv::Vec3b>(row, 19), cv::Vec3b(90, 45, 23)) << row;
    }
    // Everything outside the panel is unchanged.
    cv::Mat outside = frame.clone();
    before(cv::Rect(15, 575, 281, 131)).copyTo(outside(cv::Rect(15, 575, 281, 131)));
    EXPECT_EQ(cv::norm(outside, before, cv::NORM_INF), 0);
}

TEST(HistogramPanel, ZoomValueSetsThePlottedBins) {
    struct Case {
        double zoom;
        int points;
    } cases[] = {{255, 255}, {3, 10}, {137.45, 137}, {300, 256}, {std::nan(""), 255}};
    HistogramScratch sc;
    std::vector<cv::Point> pts;
    for (const auto& c : cases) {
        histogram_curve(counts_of({}, 50), {720, c.zoom, false}, sc, pts);
        ASSERT_EQ(static_cast<int>(pts.size()), c.points) << c.zoom;
        EXPECT_EQ(pts.front().x, 20) << c.zoom;
        EXPECT_EQ(pts.back().x, 290) << c.zoom;
        // A flat histogram: every bin is the reference value, 115 px up.
        EXPECT_EQ(pts[c.points / 2].y, 700 - 115) << c.zoom;
    }
    // 255 points from 20 to 290: step 270 / 254, fractions dropped.
    histogram_curve(counts_of({}, 50), {720, 255, false}, sc, pts);
    EXPECT_EQ(pts[1].x, 21);
    EXPECT_EQ(pts[127].x, 155); // 20 + 127 * 1.06299 = 155.0
}

TEST(HistogramPanel, ScaleFollowsThe98thPercentileOfTheReferenceWindow) {
    HistogramScratch sc;
    std::vector<cv::Point> pts;
    // Every reference value 0: divisor 1, values x 115 capped at 120.
    histogram_curve(counts_of({{0, 1000}}), {720, 50, false}, sc, pts);
    EXPECT_EQ(pts[0].y, 700 - 120);
    EXPECT_EQ(pts[10].y, 700);

    // Flat 1000 with one bin of 1500: capped without log, below the cap with
    // ln(1 + c) (smoothed 7.0607 against 6.9088, times 115: 117.5 px).
    auto counts = counts_of({{100, 1500}}, 1000);
    histogram_curve(counts, {720, 255, false}, sc, pts);
    EXPECT_EQ(pts[100].y, 580);
    EXPECT_EQ(pts[200].y, 585);
    histogram_curve(counts, {720, 255, true}, sc, pts);
    EXPECT_EQ(pts[100].y, 582);
    EXPECT_EQ(pts[200].y, 585);
}

TEST(HistogramPanel, PercentileInterpolatesLinearly) {
    std::vector<float> v{5, 1, 4, 2, 3};
    EXPECT_DOUBLE_EQ(percentile_linear(v, 50), 3.0);
    v = {0, 10};
    EXPECT_NEAR(percentile_linear(v, 98), 9.8, 1e-6);
    v = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_NEAR(percentile_linear(v, 98), 10.8, 1e-6);
}

TEST(HistogramPanel, CountsIncludeThePanelItself) {
    // An all-black frame: the blue histogram sees black, the guides (80) and
    // the border (180), so the window 5..49 is empty and the black bins rise
    // to the cap, 120 px above the baseline.
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
    HistogramScratch sc;
    draw_live_histogram(frame, {720, 50, false}, sc);
    // Red is drawn last and lies over blue and green where they meet.
    const cv::Vec3b capped = frame.at<cv::Vec3b>(580, 25);
    EXPECT_GT(capped[2], 200);
    EXPECT_LT(capped[0], 100);
    EXPECT_EQ(frame.at<cv::Vec3b>(577, 25), cv::Vec3b(0, 0, 0)) << "nothing above the cap";

    // With all bins shown, the guides' and border's own pixels make peaks at
    // bins 80 and 180 (columns 105 and 211) although the picture has no such level.
    cv::Mat full(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
    draw_live_histogram(full, {720, 255, false}, sc);
    for (int col : {105, 211}) {
        cv::Mat band = full(cv::Rect(col - 2, 581, 5, 20));
        EXPECT_GT(cv::countNonZero(band.reshape(1)), 0) << col;
    }
}

TEST(HistogramPanel, PanelFollowsTheWorkingHeightAndClipsAtTheFrameEdge) {
    // Frame shorter than the working height: the panel is cut off, no error.
    cv::Mat frame(600, 200, CV_8UC3, cv::Scalar(100, 100, 100));
    HistogramScratch sc;
    draw_live_histogram(frame, {720, 255, false}, sc);
    EXPECT_EQ(frame.at<cv::Vec3b>(599, 16), cv::Vec3b(45, 45, 45));
    EXPECT_EQ(frame.at<cv::Vec3b>(574, 16), cv::Vec3b(100, 100, 100));
    EXPECT_EQ(frame.at<cv::Vec3b>(575, 15), cv::Vec3b(180, 180, 180));
}
