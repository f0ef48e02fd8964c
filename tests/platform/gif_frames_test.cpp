// A GIF as the custom sprite loader takes it: every frame on the full canvas,
// its transparent colour at alpha 0.
#include "platform/image_decoder.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace lumivane::platform;

TEST(GifFrames, PartialFramesComeOnTheFullCanvasWithTransparencyKept) {
    // 6 x 4: frame 1 red on columns 0..2, clear elsewhere; frame 2 a blue 2 x 2
    // patch at (3, 1), drawn over frame 1.
    const auto frames = decode_frames_bgra(
        (lumivane::test::source_dir() / "tests/platform/fixtures/transparent_two_frames.gif")
            .string());
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.type(), CV_8UC4);
        EXPECT_EQ(f.size(), cv::Size(6, 4));
    }
    EXPECT_EQ(frames[0].at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(frames[0].at<cv::Vec4b>(0, 5)[3], 0);
    EXPECT_EQ(frames[1].at<cv::Vec4b>(2, 4), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(frames[1].at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 255, 255)) << "kept from frame 1";
    EXPECT_EQ(frames[1].at<cv::Vec4b>(0, 5)[3], 0);
}
