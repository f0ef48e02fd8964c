/*
 * Follows the zoom effect from crop arithmetic to finished pixels. A zoom factor and pan point
 * select a rectangle inside the frame, which is stretched back to the frame's size for the picture
 * and, if present, its mask. The rectangle is also published through an object the caller passes
 * in. Output buffers belong to the caller and are reused between calls; when zoom is off, the
 * result refers to the inputs instead.
 */
#include "effects/soft_zoom.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace lumivane::effects;

namespace {
// Blue follows the column, green the row and red their sum, each wrapping at 256, so a shifted or
// wrongly scaled crop gives different pixels.
cv::Mat gradient(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) = {uchar(x % 256), uchar(y % 256), uchar((x + y) % 256)};
    return m;
}
} // namespace

TEST(SoftZoom, CropTableAt1280x720) {
    // The crops agree with sizes cut to whole pixels: 1280 / 1.5 gives 853, half of that is 426,
    // so x runs from 640 - 426 = 214 to 214 + 853 = 1067. A crop that would leave the frame is
    // moved, not shrunk: at 1.25 around (100, 700) it starts at x = 0 and y = 720 - 576 = 144.
    struct Case {
        double zoom;
        int px, py;
        CropRect crop;
    } cases[] = {
        {1.02, 640, 360, {13, 8, 1267, 713}},    {1.5, 640, 360, {214, 120, 1067, 600}},
        {2.0, 640, 360, {320, 180, 960, 540}},   {2.0, 0, 0, {0, 0, 640, 360}},
        {2.0, 1280, 720, {640, 360, 1280, 720}}, {1.25, 100, 700, {0, 144, 1024, 720}},
        {3.0, 640, 360, {427, 240, 853, 480}},   {1.0101, 640, 360, {7, 4, 1274, 716}},
    };
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3)), fdst, mdst;
    for (const auto& c : cases) {
        EXPECT_EQ(soft_zoom_crop(c.zoom, c.px, c.py, 1280, 720), c.crop) << c.zoom;
        CurrentCrop published;
        auto r = apply_soft_zoom(frame, cv::Mat(), {c.zoom, c.px, c.py, false, 1280, 720}, fdst,
                                 mdst, published);
        EXPECT_EQ(published.load(), c.crop) << c.zoom;
        EXPECT_TRUE(r.zoomed);
        lumivane::common::SharedValue<std::array<int, 4>> shared;
        apply_soft_zoom(frame, cv::Mat(), {c.zoom, c.px, c.py, false, 1280, 720}, fdst, mdst,
                        shared);
        EXPECT_EQ(*shared.load(), (std::array<int, 4>{c.crop.x1, c.crop.y1, c.crop.x2, c.crop.y2}));
    }
}

TEST(SoftZoom, OffReturnsTheInputBuffersAndPublishesTheWorkingSize) {
    cv::Mat frame = gradient(64, 48);
    cv::Mat mask(48, 64, CV_8UC1, cv::Scalar(255));
    // Exactly 1.01 still counts as off, whereas 1.0101 in the crop table zooms. A NaN factor is
    // off too.
    for (double zoom : {1.0, 1.01, 0.5, std::nan("")}) {
        cv::Mat fdst, mdst;
        // The odd starting value makes a missing publish visible, since even the off path must
        // overwrite it.
        CurrentCrop published({1, 2, 3, 4});
        // is_panning is on: still no marker, nothing drawn.
        auto r = apply_soft_zoom(frame, mask, {zoom, 5, 5, true, 1280, 720}, fdst, mdst, published);
        EXPECT_FALSE(r.zoomed);
        // The same data pointer means no copy was made, so writing into the result would change
        // the caller's input.
        EXPECT_EQ(r.frame.data, frame.data);
        EXPECT_EQ(r.mask.data, mask.data);
        EXPECT_TRUE(fdst.empty() && mdst.empty()) << "no buffer is touched";
        EXPECT_EQ(published.load(), (CropRect{0, 0, 1280, 720}));
    }
    EXPECT_EQ(cv::norm(frame, gradient(64, 48), cv::NORM_INF), 0);
}

TEST(SoftZoom, ZoomOnResizesBothImagesIntoReusedBuffers) {
    cv::Mat frame = gradient(200, 100);
    const cv::Mat original = frame.clone();
    cv::Mat mask(100, 200, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(100, 0, 100, 100)).setTo(255); // hard matte edge at x = 100
    cv::Mat fdst, mdst;
    CurrentCrop published;
    auto r = apply_soft_zoom(frame, mask, {2.0, 100, 50, false, 200, 100}, fdst, mdst, published);
    ASSERT_TRUE(r.zoomed);
    // Half of 200 x 100 centred on (100, 50). The matte edge at x = 100 therefore falls in the
    // middle of the enlarged mask, where row 50 is scanned below.
    EXPECT_EQ(r.crop, (CropRect{50, 25, 150, 75}));
    EXPECT_EQ(r.frame.size(), frame.size());
    EXPECT_EQ(r.frame.data, fdst.data);
    EXPECT_EQ(r.mask.data, mdst.data);
    cv::Mat expect;
    cv::resize(frame(cv::Rect(50, 25, 100, 50)), expect, frame.size(), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(r.frame, expect, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(frame, original, cv::NORM_INF), 0) << "input untouched";
    // Bilinear: the 0/255 edge turns into intermediate values.
    int between = 0;
    for (int x = 0; x < 200; ++x) {
        uchar v = r.mask.at<uchar>(50, x);
        between += (v > 0 && v < 255);
    }
    EXPECT_GT(between, 0);

    // The addresses are taken before the second call. Because that call writes into the same
    // memory, an earlier result shows the new picture afterwards and must be used or cloned first.
    const uchar* fbuf = fdst.data;
    const uchar* mbuf = mdst.data;
    auto again =
        apply_soft_zoom(frame, mask, {1.5, 10, 90, false, 200, 100}, fdst, mdst, published);
    EXPECT_EQ(again.frame.data, fbuf) << "same size: buffer reused";
    EXPECT_EQ(again.mask.data, mbuf);
}

TEST(SoftZoom, WithoutAMaskTheResultHasNoMask) {
    cv::Mat frame = gradient(64, 48), fdst, mdst;
    CurrentCrop published;
    auto r = apply_soft_zoom(frame, cv::Mat(), {2.0, 32, 24, false, 64, 48}, fdst, mdst, published);
    EXPECT_TRUE(r.zoomed);
    EXPECT_FALSE(r.frame.empty());
    EXPECT_TRUE(r.mask.empty());
}

TEST(SoftZoom, PanMarkerSitsAtTheWorkingCentreWhateverThePanPoint) {
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0)), fdst, mdst;
    CurrentCrop published;
    const cv::Vec3b marker(255, 180, 50);
    auto r = apply_soft_zoom(frame, cv::Mat(), {2.0, 0, 0, true, 1280, 720}, fdst, mdst, published);
    EXPECT_EQ(r.frame.at<cv::Vec3b>(360, 640), marker);
    // Both arms are probed 19 px from the centre. The pan point (0, 0) moves the crop to the top
    // left corner but not the marker.
    EXPECT_EQ(r.frame.at<cv::Vec3b>(360, 640 - 19), marker);
    EXPECT_EQ(r.frame.at<cv::Vec3b>(360 + 19, 640), marker);
    EXPECT_EQ(r.frame.at<cv::Vec3b>(360 + 10, 640 + 10), cv::Vec3b(0, 0, 0))
        << "a cross, not a box";
    // The buffer still holds the marker from the call above, so an all-black result shows that the
    // resize overwrites every pixel.
    r = apply_soft_zoom(frame, cv::Mat(), {2.0, 0, 0, false, 1280, 720}, fdst, mdst, published);
    EXPECT_EQ(cv::countNonZero(r.frame.reshape(1)), 0);
}

TEST(SoftZoom, FrameOfAnotherSizeUsesItsOwnSizeForTheCrop) {
    // Working size 1280 x 720, a 640 x 360 frame: the crop follows the frame.
    cv::Mat frame = gradient(640, 360), fdst, mdst;
    CurrentCrop published;
    auto r =
        apply_soft_zoom(frame, cv::Mat(), {2.0, 320, 180, true, 1280, 720}, fdst, mdst, published);
    // Taking the crop from the working size would give 640 x 360 here, the whole frame, and no
    // visible zoom.
    EXPECT_EQ(r.crop, (CropRect{160, 90, 480, 270}));
    EXPECT_EQ(r.frame.size(), cv::Size(640, 360));
}

TEST(SoftZoom, OversizedFactorsAreClampedSoTheCropIsNeverEmpty) {
    // A hand-edited factor beyond the slider's end behaves as 3.0.
    EXPECT_EQ(soft_zoom_crop(1e6, 640, 360, 1280, 720), soft_zoom_crop(3.0, 640, 360, 1280, 720));
    EXPECT_EQ(soft_zoom_crop(INFINITY, 640, 360, 1280, 720),
              soft_zoom_crop(3.0, 640, 360, 1280, 720));
    // A frame too small for the factor still gets a 1 x 1 crop inside it.
    CropRect c = soft_zoom_crop(3.0, 5, 5, 2, 2);
    // 2 / 3 would cut to a size of 0, so a minimum of one pixel has to apply, and the pan point
    // (5, 5) outside the frame has to be pulled back in. An empty crop would make cv::resize
    // throw.
    EXPECT_LT(c.x1, c.x2);
    EXPECT_LT(c.y1, c.y2);
    EXPECT_LE(c.x2, 2);
    EXPECT_GE(c.x1, 0);
}
