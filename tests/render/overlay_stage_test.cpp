// The overlay picture and the logo over the composed frame, through the stage.
#include "render_harness.h"

#include "render/overlay_stage.h"
#include "render/stages.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <memory>

using namespace lumivane;

namespace {

// The cv::Mat constructor takes rows before columns, hence h before w. The scalar is in blue,
// green, red, alpha order, so {0, 0, 200, 255} is opaque red.
cv::Mat solid_bgra(int w, int h, cv::Scalar c) {
    return cv::Mat(h, w, CV_8UC4, c);
}

// The setters publish inputs, run() draws them into tick.final, and at() reads single pixels back.
// The frame has the harness's 64x36 size.
struct OverlayStage : ::testing::Test {
    test::RenderHarness h{64, 36};
    render::Tick tick;

    void SetUp() override { tick.final = cv::Mat(36, 64, CV_8UC3, cv::Scalar(10, 10, 10)); }
    // Takes x then y, while Mat::at wants row then column.
    cv::Vec3b at(int x, int y) const { return tick.final.at<cv::Vec3b>(y, x); }
    void run() {
        // stage_ctx() takes the published inputs, so it must come after the setters for the stage
        // to see their values.
        auto& ctx = h.stage_ctx();
        ASSERT_EQ(render::stages::video_overlay(tick, ctx), render::Flow::Continue);
    }
    void set_overlay(bool active, cv::Point2d pos, double w, double hh, double alpha = 1.0) {
        h.state.inputs.overlay.update([&](render::inputs::Overlay& o) {
            o.overlay_img = std::make_shared<const cv::Mat>(solid_bgra(10, 10, {0, 0, 200, 255}));
            o.overlay_active = active;
            o.overlay_pos = pos;
            o.overlay_w = w;
            o.overlay_h = hh;
            o.custom_overlay_alpha = alpha;
        });
    }
    void set_logo(bool active, cv::Point2d pos, double w, double hh) {
        h.state.inputs.logo.update([&](render::inputs::Logo& l) {
            l.logo_frames = std::make_shared<const render::ImageList>(
                render::ImageList{solid_bgra(4, 4, {0, 200, 0, 255})});
            l.custom_logo_active = active;
            l.logo_pos = pos;
            l.logo_current_w = w;
            l.logo_current_h = hh;
        });
    }
};

TEST_F(OverlayStage, WithoutVideoTheOverlayThenTheLogoAreDrawn) {
    // Positions are centres: the overlay spans x 10 to 29 and the logo 26 to 33, so x = 12 is
    // overlay only, 29 is in both and 50 in neither.
    set_overlay(true, {20, 18}, 20, 20);
    set_logo(true, {30, 18}, 8, 8); // overlaps the overlay's right half
    run();
    EXPECT_EQ(at(12, 18), cv::Vec3b(0, 0, 200)) << "overlay";
    EXPECT_EQ(at(29, 18), cv::Vec3b(0, 200, 0)) << "the logo lies over the overlay";
    EXPECT_EQ(at(50, 18), cv::Vec3b(10, 10, 10)) << "outside both";
}

TEST_F(OverlayStage, SwitchesAndSizes) {
    struct Case {
        const char* name;
        bool overlay_on, logo_on;
        double overlay_w;
        cv::Vec3b overlay_px, logo_px;
    };
    const cv::Vec3b bg(10, 10, 10), red(0, 0, 200), green(0, 200, 0);
    // The layers sit apart in these cases, so each probed pixel answers for one layer only.
    const Case cases[] = {
        {"both off", false, false, 20, bg, bg},
        {"overlay off keeps the logo", false, true, 20, bg, green},
        {"logo off keeps the overlay", true, false, 20, red, bg},
        {"a drawn size of 0 draws no overlay", true, true, 0, bg, green},
    };
    for (const Case& c : cases) {
        // The stage draws into tick.final, so the frame is repainted per case; otherwise the
        // second case's green logo would still show in the third, which expects background.
        SetUp();
        set_overlay(c.overlay_on, {10, 10}, c.overlay_w, 10);
        set_logo(c.logo_on, {50, 25}, 6, 6);
        run();
        EXPECT_EQ(at(10, 10), c.overlay_px) << c.name;
        EXPECT_EQ(at(50, 25), c.logo_px) << c.name;
    }
}

TEST_F(OverlayStage, MirroredLayersAreFlippedInPlace) {
    // Left half red, right half blue; with the output mirrored the drawn
    // picture is flipped so it reads correctly after the final flip.
    cv::Mat pic = solid_bgra(10, 10, {0, 0, 200, 255});
    pic(cv::Rect(5, 0, 5, 10)).setTo(cv::Scalar(200, 0, 0, 255));
    h.state.inputs.overlay.update([&](render::inputs::Overlay& o) {
        o.overlay_img = std::make_shared<const cv::Mat>(pic);
        o.overlay_active = true;
        o.overlay_pos = {20, 18};
        o.overlay_w = 10;
        o.overlay_h = 10;
    });
    h.state.inputs.finishing.update([](render::inputs::Finishing& f) { f.is_mirrored = true; });
    run();
    // Drawn 10 wide around x = 20, the picture covers 15 to 24. Unflipped, x = 16 would be red and
    // 23 blue.
    EXPECT_EQ(at(16, 18), cv::Vec3b(200, 0, 0));
    EXPECT_EQ(at(23, 18), cv::Vec3b(0, 0, 200));
}

TEST_F(OverlayStage, AnimatedLogoFollowsTheClock) {
    render::ImageList frames{solid_bgra(4, 4, {0, 200, 0, 255}),
                             solid_bgra(4, 4, {200, 0, 0, 255})};
    render::inputs::Logo logo;
    logo.logo_frames = std::make_shared<const render::ImageList>(frames);
    logo.custom_logo_active = true;
    logo.logo_pos = {10, 10};
    logo.logo_current_w = logo.logo_current_h = 4;
    // Both draws share the caches, so the second also checks that cached logo data does not hold
    // back the change of frame.
    render::ImageLayerCaches caches;
    const render::inputs::Overlay no_overlay;
    render::draw_image_layers(tick.final, no_overlay, logo, false, 100.0, caches); // frame 1500 % 2
    EXPECT_EQ(at(10, 10), cv::Vec3b(0, 200, 0));
    // A fifteenth of a second later is frame 1501, an odd number, so the second picture is due.
    render::draw_image_layers(tick.final, no_overlay, logo, false, 100.0 + 1.0 / 15, caches);
    EXPECT_EQ(at(10, 10), cv::Vec3b(200, 0, 0));
}

} // namespace
