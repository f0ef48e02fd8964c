/*
 * Follows saved settings into the state that the renderer reads: effect switches, sprite frames,
 * the logo, and the start values set by two boot steps. The tests fill saved_settings or single
 * inputs on a Lumivane, run a boot step or loader, then load the input groups and compare.
 * MediaState runs before RuntimeState, and some values depend on the size known at each of them.
 * The last test counts publishes, because several controls set together must reach each group as
 * one change.
 */
#include "shell/control_feeds.h"
#include "shell/lumivane.h"
#include "shell/runtime_state.h"

#include "platform/crafted_images.h"
#include "responsiveness.h"
#include "test_support.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <fstream>

using lumivane::common::Effect;

using namespace lumivane::shell;
using lumivane::test::TempDir;
using Json = nlohmann::ordered_json;

// Saved switches are merged with a fixed list of defaults. The cases go from no settings, through
// a partly filled object, to malformed values.
TEST(FiltersRule, Table) {
    using Entry = lumivane::common::EffectSwitches::Entry;
    using Unknown = lumivane::common::EffectSwitches::Unknown;
    // Absent: the 21 defaults, all off, in order.
    auto m = filters_from_settings(Json::object());
    ASSERT_EQ(m.entries().size(), 21u);
    for (size_t i = 0; i < m.entries().size(); ++i) {
        EXPECT_EQ(m.entries()[i], Entry(lumivane::common::effect_at(i)));
        EXPECT_FALSE(m.on(lumivane::common::effect_at(i)));
    }

    // Saved on: the start-up-off effects go off, the others stay; missing
    // defaults are added, unknown names kept, saved order first.
    Json saved = Json::parse(R"({"filters": {"Flame": true, "Blur": true, "VHS": true,
        "Logo": true, "Live Hist": true, "Pointer": true, "Palette": true, "MyExtra": true}})");
    m = filters_from_settings(saved);
    // The 8 saved names include 7 known effects and one unknown, so the 14 missing defaults are
    // added: 8 + 14 = 22.
    ASSERT_EQ(m.entries().size(), 22u);
    EXPECT_EQ(m.entries().front(), Entry(Effect::Flame));
    // MyExtra is the eighth saved name, so index 7 shows that the saved order is kept and that an
    // unknown name keeps its value.
    EXPECT_EQ(m.entries()[7], Entry(Unknown{"MyExtra", true}));
    EXPECT_FALSE(m.on(Effect::Flame));
    EXPECT_FALSE(m.on(Effect::Pointer));
    EXPECT_FALSE(m.on(Effect::Palette));
    EXPECT_TRUE(m.on(Effect::Blur));
    EXPECT_TRUE(m.on(Effect::Vhs));
    EXPECT_TRUE(m.on(Effect::Logo));
    EXPECT_TRUE(m.on(Effect::LiveHist));
    EXPECT_TRUE(m.listed(Effect::PixelSubj));
    EXPECT_FALSE(m.on(Effect::PixelSubj)) << "added as off";
    // Checks the whole start-up-off list, not just the three effects named above, so an effect
    // added to that list is covered as well.
    for (const auto e : filters_off_at_start())
        EXPECT_FALSE(m.on(e)) << lumivane::common::index_of(e);

    // Malformed: a non-object falls back to the defaults, a bad value reads as off.
    testing::internal::CaptureStdout();
    m = filters_from_settings(Json::parse(R"({"filters": [1, 2]})"));
    // The text "on" is not a boolean, so it must not switch the effect on.
    auto m2 = filters_from_settings(Json::parse(R"({"filters": {"Blur": "on"}})"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.entries().size(), 21u);
    EXPECT_FALSE(m2.on(Effect::Blur));
    // Each malformed input prints exactly one line, hence two line ends for the two calls.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

TEST(SpriteFrames, NearBlackBecomesTransparentOthersKeepAlpha) {
    const auto path = lumivane::test::source_dir() / "tests/shell/fixtures/threshold_sprite.gif";
    ImageList frames = load_sprite_frames(path.string());
    ASSERT_EQ(frames.size(), 2u);
    // (19, 19, 19) on the left of frame 1; red 20 on its right; swapped in frame 2.
    EXPECT_EQ(frames[0].at<cv::Vec4b>(0, 0)[3], 0);
    // Pixels are in B, G, R, A order. A single channel at 20 is enough to keep the pixel opaque,
    // while 19 in all three channels makes it transparent.
    EXPECT_EQ(frames[0].at<cv::Vec4b>(0, 3), cv::Vec4b(0, 0, 20, 255));
    EXPECT_EQ(frames[1].at<cv::Vec4b>(1, 0)[3], 255);
    EXPECT_EQ(frames[1].at<cv::Vec4b>(1, 3)[3], 0);

    EXPECT_TRUE(load_sprite_frames("/no/such/sprite.gif").empty()) << "silent, empty";
}

TEST(SpriteFrames, ShippedSpritesLoadWithTransparentBackground) {
    for (const char* name : {"flame.gif", "chicken.gif"}) {
        ImageList frames =
            load_sprite_frames((lumivane::test::source_dir() / "resources" / name).string());
        ASSERT_GE(frames.size(), 4u) << name;
        for (const auto& f : frames) {
            EXPECT_EQ(f.type(), CV_8UC4);
            EXPECT_EQ(f.at<cv::Vec4b>(0, 0)[3], 0) << name << ": corner is background";
            cv::Mat alpha;
            cv::extractChannel(f, alpha, 3);
            // More than a tenth of the pixels must keep some alpha, so a threshold that wiped out
            // the drawing along with its background would fail.
            EXPECT_GT(cv::countNonZero(alpha), f.total() / 10) << name << ": something is drawn";
        }
    }
}

TEST(LogoRestore, HeightCases) {
    TempDir dir;
    const std::string wide = (dir.path() / "wide.png").string();
    // cv::Mat takes rows before columns, so this picture is 400 wide and 100 high.
    ASSERT_TRUE(cv::imwrite(wide, cv::Mat(100, 400, CV_8UC4, cv::Scalar(200, 100, 50, 255))));
    const std::string broken = (dir.path() / "broken.png").string();
    std::ofstream(broken) << "not a picture";
    // A 1 x 1 frame, then one of 7000 x 7000: over the limit.
    const std::string over = lumivane::test::write_file(
        dir.path() / "over.gif", lumivane::test::crafted_gif(1, 1, {{1, 1}, {7000, 7000}}));

    // A saved_h of -1 means that no height was saved. The width is 188 in each case, so the 400 x
    // 100 logo gets 188 * 100 / 400 = 47. Without a file the height falls back to the width, 188,
    // unless one was saved. A file that fails to decode leaves the height as it was, even at -1.
    struct Case {
        const char* what;
        std::string path;
        double saved_h;
        double want_h;
        size_t frames;
    } cases[] = {
        {"400 x 100 logo, height from the width", wide, -1, 47, 1},
        {"saved height kept", wide, 60, 60, 1},
        {"no file", (dir.path() / "gone.png").string(), -1, 188, 0},
        {"no path", "", -1, 188, 0},
        {"no file, saved height kept", (dir.path() / "gone.png").string(), 90, 90, 0},
        {"file without frames keeps the loaded value", broken, -1, -1, 0},
        {"GIF over the limit leaves no frames", over, -1, -1, 0},
    };
    for (const auto& c : cases) {
        Lumivane lv;
        lv.logo.custom_logo_path = c.path;
        lv.inputs.logo.update([&](auto& l) {
            l.logo_current_w = 188;
            l.logo_current_h = c.saved_h;
        });
        testing::internal::CaptureStdout();
        lv.media_layers.restore_logo();
        lumivane::test::GapMeter meter; // the file is decoded off the main thread
        EXPECT_TRUE(meter.spin_until([&] { return !lv.media_layers.busy(); })) << c.what;
        // The capture ends only after busy() has gone false, because the load error is printed
        // while the restore is still running.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lv.inputs.logo.load()->logo_current_h, c.want_h) << c.what;
        EXPECT_EQ(lv.inputs.logo.load()->logo_frames->size(), c.frames) << c.what;
        // rfind with position 0 matches only at the start, so the error has to be the first thing
        // printed.
        if (c.path == broken || c.path == over) {
            EXPECT_EQ(out.rfind("Logo load error: ", 0), 0u) << out;
        }
    }
}

TEST(RuntimeState, StartValuesFromTheSettingsAndTheWorkingSize) {
    Lumivane lv;
    lv.saved_settings = Json::parse(R"({"Soft Zoom": 9, "Eye_Color_BGR": [1, 2, 3],
        "Logo_X": 100, "Logo_W": 150, "Overlay_Apply": true, "Mirror": true, "Hist Zoom": 128,
        "BG_Path": "/gone/bg.png", "BG_Apply": true, "BG_Pan_X": -12.7, "BG_Scale_X": 2.0, "Min Edge": 12, "filters": {"Blur": true, "Star": true}})");
    // Only this step has run so far, so the checks down to the size change cover what it sets
    // without RuntimeState.
    lv.run_step(Lumivane::BootStep::MediaState);
    const auto& in = lv.inputs;
    EXPECT_EQ(in.zoom.load()->soft_zoom_val, 3.0) << "clamped to the zoom range";
    EXPECT_EQ(in.eye_colour.load()->eye_color_bgr, (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(in.logo.load()->logo_pos.x, 100);
    // Logo_Y is not in the settings, so this is the default, while the x next to it comes from the
    // file.
    EXPECT_EQ(in.logo.load()->logo_pos.y, 360);
    EXPECT_EQ(in.logo.load()->logo_current_h, 188) << "no logo file";
    EXPECT_TRUE(in.overlay.load()->overlay_active);
    EXPECT_EQ(lv.matting.ai_w.load(), 1280);
    EXPECT_TRUE(lv.matting.performance_mode.load());
    // The GIF sits at the centre of the provisional size, not the working size.
    EXPECT_EQ(in.custom_gif.load()->custom_gif_pos.x, 960);
    // (960, 540) is the middle of 1920 x 1080.
    EXPECT_EQ(in.custom_gif.load()->custom_gif_pos.y, 540);

    // The working size changes between the two steps, which shows which values RuntimeState
    // derives from it: the pan becomes its middle, 640 / 2 = 320 and 480 / 2 = 240, and the crop
    // covers all of it. The GIF position set earlier must not move.
    lv.inputs.sizes.update([](auto& s) { s.work = {640, 480}; });
    lv.run_step(Lumivane::BootStep::RuntimeState);
    EXPECT_EQ(in.zoom.load()->pan.x, 320);
    EXPECT_EQ(in.zoom.load()->pan.y, 240);
    EXPECT_EQ(*lv.render_state.current_crop.load(), (std::array<int, 4>{0, 0, 640, 480}));
    EXPECT_EQ(in.custom_gif.load()->custom_gif_pos.x, 960);
    EXPECT_TRUE(in.finishing.load()->is_mirrored);
    EXPECT_TRUE(lv.render_state.render_pause_event.is_set());
    // Restored values land where the render thread reads them.
    EXPECT_EQ(in.finishing.load()->hist_zoom_val, 128);
    {
        // Below the X-scale slider's 80: the picture takes what the knob shows.
        Lumivane low;
        // A separate instance keeps this low value away from the 128 checked above; 60 is raised
        // to 80.
        low.saved_settings = Json::parse(R"({"Hist Zoom": 60})");
        low.run_step(Lumivane::BootStep::MediaState);
        low.run_step(Lumivane::BootStep::RuntimeState);
        EXPECT_EQ(low.inputs.finishing.load()->hist_zoom_val, 80);
    }
    const auto bg = in.background.load();
    EXPECT_EQ(bg->bg_scale.x, 2.0);
    // Truncation goes towards zero: -12.7 becomes -12, where rounding down would give -13.
    EXPECT_EQ(bg->bg_pan.x, -12) << "whole pixels, truncated";
    // The saved path and the active flag are restored although no picture has been processed yet,
    // as the null processed_bg below shows.
    EXPECT_TRUE(bg->custom_bg_active);
    EXPECT_EQ(bg->custom_bg_path, "/gone/bg.png");
    EXPECT_EQ(bg->custom_bg_alpha, 0.25);
    lv.inputs.background.update([](auto& b) { b.blur_val = 5; });
    lv.inputs.subject.update([](auto& s) { s.gap_width = 7; });
    // The group is loaded again because bg was taken before the update.
    EXPECT_EQ(in.background.load()->blur_val, 5);
    EXPECT_EQ(in.subject.load()->gap_width, 7);
    EXPECT_EQ(in.mesh_edges.load()->edge_min, 12);
    EXPECT_TRUE(in.filters.load()->on(Effect::Blur));
    // Star was saved as on but ends up off, while Blur keeps its saved value.
    EXPECT_FALSE(in.filters.load()->on(Effect::Star));
    EXPECT_EQ(bg->processed_bg, nullptr);
}

// A run of controls publishes each render input group once, with all of its
// values: the render thread never sees a position or a scale half set.
TEST(RuntimeState, ARunOfControlsPublishesEachGroupOnce) {
    Lumivane lv;
    using lumivane::settings::Control;
    // The count is compared with its value before the call, so publishes made while the object was
    // built do not matter.
    const auto before = lv.inputs.generation();
    set_controls(lv, {{Control::BgPanX, Json(5)},
                      {Control::BgPanY, Json(-7)},
                      {Control::BgScaleX, Json(2.0)},
                      {Control::BgScaleY, Json(3.0)},
                      {Control::LogoX, Json(10)},
                      {Control::LogoY, Json(20)}});
    // Six controls in two groups raise the count by 2, not by 6.
    EXPECT_EQ(lv.inputs.generation(), before + 2)
        << "one publish for the background, one for the logo";
    const auto bg = lv.inputs.background.load();
    EXPECT_EQ(bg->bg_pan, cv::Point(5, -7));
    EXPECT_EQ(bg->bg_scale, cv::Point2d(2.0, 3.0));
    EXPECT_EQ(lv.inputs.logo.load()->logo_pos, cv::Point2d(10, 20));
}
