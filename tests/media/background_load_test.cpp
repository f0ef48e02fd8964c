// Large background pictures decode and rebuild on workers: the main thread
// keeps its 60 Hz timer going and the tab hears of the result when it comes.
#include "media/media_layers.h"
#include "render/render_state.h"

#include "responsiveness.h"
#include "test_support.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumivane::media;
using lumivane::render::RenderInputs;
using lumivane::test::GapMeter;
using lumivane::test::TempDir;

namespace {

struct BigLayers {
    RenderInputs inputs;
    MediaLayersController layers{inputs};
    std::vector<std::string> shown;
    std::string answer;

    BigLayers() {
        inputs.sizes.publish({{1280, 720}, {1280, 720}});
        MediaLayersView v;
        v.ask_open_path = [this](const OpenFileRequest&) { return std::optional(answer); };
        v.show_status = [this](Layer, LayerStatus s) {
            shown.push_back(s == LayerStatus::Loaded ? "Loaded" : "Error loading");
        };
        layers.set_view(std::move(v));
    }
};

// A grey picture with a pattern, so that its decode does real work.
std::string write_picture(const TempDir& dir, const std::string& name, cv::Size size) {
    cv::Mat m(size, CV_8UC1);
    for (int y = 0; y < m.rows; ++y)
        m.row(y).setTo(cv::Scalar((y * 7) % 256));
    const std::string path = (dir.path() / name).string();
    EXPECT_TRUE(cv::imwrite(path, m));
    return path;
}

} // namespace

TEST(BackgroundLoad, LargePicturesLoadOffTheMainThread) {
    TempDir dir;
    struct Case {
        const char* name;
        cv::Size size;
        const char* shown;
    };
    for (const Case& c : {
             // Within the decoder's limits: decoded and prepared on the worker.
             Case{"24mp.png", {6000, 4000}, "Loaded"},
             // 64 MP is over the limits: refused, and the tab says so when it knows.
             Case{"64mp.png", {8000, 8000}, "Error loading"},
         }) {
        SCOPED_TRACE(c.name);
        BigLayers t;
        t.answer = write_picture(dir, c.name, c.size);
        testing::internal::CaptureStdout();
        GapMeter meter;
        t.layers.load_background();
        EXPECT_TRUE(t.shown.empty()) << "the load returned before the decode ended";
        ASSERT_TRUE(meter.spin_until([&] { return !t.layers.busy(); }));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(t.shown, std::vector<std::string>{c.shown});
        EXPECT_EQ(static_cast<bool>(t.inputs.background.load()->processed_bg),
                  std::string(c.shown) == "Loaded");
        EXPECT_LT(meter.max_gap_ms(), GapMeter::kMaxGapMs);
    }
}

// Rebuilds asked for while one runs are folded into one more, made with the
// placement the last of them left: the picture ends as the user left it.
TEST(BackgroundLoad, RebuildsDuringARebuildEndWithTheLastPlacement) {
    TempDir dir;
    BigLayers t;
    t.answer = write_picture(dir, "big.png", {4000, 3000});
    testing::internal::CaptureStdout();
    GapMeter meter;
    t.layers.load_background();
    ASSERT_TRUE(meter.spin_until([&] { return !t.layers.busy(); }));
    testing::internal::GetCapturedStdout();
    for (int i = 1; i <= 20; ++i) {
        t.inputs.background.update([i](auto& b) {
            b.bg_pan = {i * 3, -i};
            b.bg_additive_bright = i;
        });
        t.layers._update_processed_bg();
        meter.spin_for(5);
    }
    ASSERT_TRUE(meter.spin_until([&] { return !t.layers.busy(); }));
    BackgroundPlacement last;
    last.pan = {60, -20};
    last.additive_bright = 20;
    const cv::Mat want = prepare_background(t.layers.background.custom_bg_image, {1280, 720}, last);
    const auto got = t.inputs.background.load()->processed_bg;
    ASSERT_TRUE(got);
    EXPECT_EQ(cv::norm(*got, want, cv::NORM_INF), 0.0);
    EXPECT_LT(meter.max_gap_ms(), GapMeter::kMaxGapMs);
}

// A profile's load of the old picture must not land after a newer one.
TEST(BackgroundLoad, ALaterLoadWinsOverAnEarlierSlowerOne) {
    TempDir dir;
    BigLayers t;
    const std::string slow = write_picture(dir, "slow.png", {6000, 4000});
    const std::string quick = write_picture(dir, "quick.png", {64, 36});
    testing::internal::CaptureStdout();
    t.answer = slow;
    t.layers.load_background();
    t.answer = quick;
    t.layers.load_background();
    GapMeter meter;
    ASSERT_TRUE(meter.spin_until([&] { return !t.layers.busy(); }));
    meter.spin_for(100);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(t.layers.background.custom_bg_path, quick);
    EXPECT_EQ(t.layers.background.custom_bg_image.size(), cv::Size(64, 36));
    EXPECT_EQ(t.shown, std::vector<std::string>{"Loaded"});
}

// The start-up restore decodes off the main thread too; the tab, built
// before the picture arrived, is told when it comes.
TEST(BackgroundLoad, TheRestoreTellsTheTabWhenThePictureArrives) {
    TempDir dir;
    BigLayers t;
    t.layers.background.custom_bg_path = write_picture(dir, "restore.png", {6000, 4000});
    GapMeter meter;
    t.layers.restore_background();
    EXPECT_FALSE(t.inputs.background.load()->processed_bg);
    ASSERT_TRUE(meter.spin_until([&] { return !t.layers.busy(); }));
    EXPECT_EQ(t.shown, std::vector<std::string>{"Loaded"});
    ASSERT_TRUE(t.inputs.background.load()->processed_bg);
    EXPECT_EQ(t.inputs.background.load()->processed_bg->size(), cv::Size(1280, 720));
    EXPECT_LT(meter.max_gap_ms(), GapMeter::kMaxGapMs);
}

// The start-up restores of a large logo and overlay decode off the main
// thread as well; the layers and the tab follow when the pictures arrive, and
// a logo height left to follow the width is worked out then.
TEST(BackgroundLoad, TheLogoAndOverlayRestoresDecodeOffTheMainThread) {
    TempDir dir;
    BigLayers t;
    const std::string big = write_picture(dir, "big_layer.png", {6000, 4000});
    t.layers.logo.custom_logo_path = big;
    t.layers.overlay.custom_overlay_path = big;
    t.inputs.logo.update([](auto& l) {
        l.logo_current_w = 188;
        l.logo_current_h = -1;
    });
    GapMeter meter;
    t.layers.restore_logo();
    t.layers.restore_overlay();
    EXPECT_FALSE(t.inputs.overlay.load()->overlay_img) << "the restore waited for the decode";
    ASSERT_TRUE(meter.spin_until([&] { return !t.layers.busy(); }));
    EXPECT_LT(meter.max_gap_ms(), GapMeter::kMaxGapMs);
    const auto logo = t.inputs.logo.load();
    ASSERT_TRUE(logo->logo_frames);
    ASSERT_EQ(logo->logo_frames->size(), 1u);
    EXPECT_EQ(logo->logo_current_h, 125) << "188 x 4000 / 6000";
    ASSERT_TRUE(t.inputs.overlay.load()->overlay_img);
    // Stored small enough to be resized within a tick while placed.
    EXPECT_EQ(t.inputs.overlay.load()->overlay_img->size(), cv::Size(1224, 816));
    EXPECT_EQ(logo->logo_frames->front().size(), cv::Size(1224, 816));
    // Told once for each layer as it arrived.
    EXPECT_GE(t.shown.size(), 2u);
}
