#include "media/media_layers.h"

#include "test_support.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <fstream>

using lumivane::media::MediaLayersController;
using lumivane::render::RenderInputs;
using lumivane::test::TempDir;

// Loaded pictures reach the render inputs whole; a file that cannot be read
// leaves the layer empty with one console line.
TEST(MediaLayers, LogoAndOverlayFilesArePublishedOrLeftEmpty) {
    TempDir dir;
    cv::Mat pic(20, 40, CV_8UC3, cv::Scalar(200, 100, 50));
    pic(cv::Rect(0, 0, 4, 4)).setTo(cv::Scalar(5, 5, 5)); // near black
    const std::string png = (dir.path() / "logo.png").string();
    ASSERT_TRUE(cv::imwrite(png, pic));
    const std::string broken = (dir.path() / "broken.png").string();
    std::ofstream(broken, std::ios::binary) << "not a picture";

    RenderInputs inputs;
    MediaLayersController layers(inputs);
    layers.logo.custom_logo_path = png;
    layers.restore_logo();
    auto logo = inputs.logo.load();
    ASSERT_EQ(logo->logo_frames->size(), 1u);
    const cv::Mat& f = logo->logo_frames->front();
    EXPECT_EQ(f.type(), CV_8UC4);
    EXPECT_EQ(f.at<cv::Vec4b>(0, 0)[3], 0) << "near black becomes transparent";
    EXPECT_EQ(f.at<cv::Vec4b>(10, 20)[3], 255);
    EXPECT_DOUBLE_EQ(logo->logo_aspect_ratio, 0.5);
    EXPECT_EQ(logo->logo_current_h, 94) << "an unsaved height follows the width";

    layers.overlay.custom_overlay_path = png;
    layers.restore_overlay();
    ASSERT_TRUE(inputs.overlay.load()->overlay_img);
    EXPECT_DOUBLE_EQ(inputs.overlay.load()->overlay_aspect, 2.0);

    testing::internal::CaptureStdout();
    layers._process_logo_file(broken);
    layers._process_overlay_file(broken);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(inputs.logo.load()->logo_frames->empty());
    EXPECT_FALSE(inputs.overlay.load()->overlay_img);
    EXPECT_NE(out.find("Logo load error: "), std::string::npos) << out;
    EXPECT_NE(out.find("Overlay load error: "), std::string::npos) << out;

    // The background restore decodes to BGR; a missing file leaves none, silently.
    layers.background.custom_bg_path = png;
    layers.restore_background();
    EXPECT_EQ(layers.background.custom_bg_image.type(), CV_8UC3);
    EXPECT_EQ(layers.background.custom_bg_image.size(), cv::Size(40, 20));
    MediaLayersController fresh(inputs);
    fresh.background.custom_bg_path = (dir.path() / "gone.png").string();
    testing::internal::CaptureStdout();
    fresh.restore_background();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fresh.background.custom_bg_image.empty());
}
