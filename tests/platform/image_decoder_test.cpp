#include "platform/image_decoder.h"

#include "test_support.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace lumivane::platform;
using lumivane::test::TempDir;

namespace {
const std::string fixture_gif =
    (lumivane::test::source_dir() / "tests/shell/fixtures/threshold_sprite.gif").string();
}

TEST(ImageDecoder, GifFramesComeInOrderAsBgra) {
    auto frames = decode_frames_bgra(fixture_gif);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.type(), CV_8UC4);
        EXPECT_EQ(f.size(), cv::Size(4, 2));
    }
    // Frame 1: grey on the left, dark red (R = 20) on the right; frame 2 swapped.
    EXPECT_EQ(frames[0].at<cv::Vec4b>(0, 0), cv::Vec4b(19, 19, 19, 255));
    EXPECT_EQ(frames[0].at<cv::Vec4b>(0, 3), cv::Vec4b(0, 0, 20, 255));
    EXPECT_EQ(frames[1].at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 20, 255));
}

TEST(ImageDecoder, StillImageKeepsChannelOrderAndAlpha) {
    TempDir dir;
    cv::Mat bgra(3, 5, CV_8UC4, cv::Scalar(10, 20, 30, 128));
    const std::string path = (dir.path() / "still.png").string();
    ASSERT_TRUE(cv::imwrite(path, bgra));
    cv::Mat got = decode_image_bgra(path);
    ASSERT_EQ(got.size(), cv::Size(5, 3));
    EXPECT_EQ(got.at<cv::Vec4b>(1, 1), cv::Vec4b(10, 20, 30, 128));
    EXPECT_EQ(decode_frames_bgra(path).size(), 1u);
}

TEST(ImageDecoder, UnreadableAndOversizedFilesFailBeforeDecoding) {
    TempDir dir;
    const std::string junk = (dir.path() / "junk.gif").string();
    std::ofstream(junk) << "not an image";
    EXPECT_THROW(decode_frames_bgra(junk), std::runtime_error);
    EXPECT_THROW(decode_image_bgra((dir.path() / "missing.png").string()), std::runtime_error);

    DecodeLimits small;
    small.max_canvas_pixels = 7; // the fixture has 8
    EXPECT_THROW(decode_frames_bgra(fixture_gif, small), std::runtime_error);
    EXPECT_THROW(decode_image_bgra(fixture_gif, small), std::runtime_error);

    DecodeLimits one_frame;
    one_frame.max_frames = 1;
    std::vector<cv::Mat> kept;
    EXPECT_THROW(decode_frames_bgra_into(fixture_gif, kept, one_frame), std::runtime_error);
}
