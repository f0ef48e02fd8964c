/*
 * Checks the background picture behind the subject, both its pixels and how often it is rebuilt.
 * reference_layer() composes a layer one plain step at a time, and build_background_layer() must
 * match it bit for bit over a table of settings. The later tests drive a BackgroundStage through
 * prepare() and read its live_builds() and frozen_builds() counters, which show when a cached
 * layer was reused. A stage needs ensure_buffers() before its first prepare(). All pictures are
 * seeded noise, so a wrong pixel or a swapped source is very likely to show.
 */
#include "render/background.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <memory>

namespace lumivane::render {
namespace {

// Both sides divide by 3, the shrink of the blur, giving 20x12. They do not divide by 7, the block
// size used below, so 8x5 blocks have to stretch over the picture.
constexpr int W = 60;
constexpr int H = 36;

// The same seed gives the same pixels, so a test can call this twice and compare. The upper bound
// of the fill is exclusive: values run from 0 to 255.
cv::Mat noise(int seed) {
    cv::Mat m(H, W, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}
// Moves the matrix header without copying pixels, so the caller's other headers still see the same
// data. Each call makes a new pointer, which the cache tests rely on.
std::shared_ptr<const cv::Mat> shared(cv::Mat m) {
    return std::make_shared<const cv::Mat>(std::move(m));
}
// Needs at least 2 levels, since it divides by levels - 1. With 3 levels the inputs 0-85, 86-170
// and 171-255 become 0, 127 and 254.
std::shared_ptr<const cv::Mat> posterise_lut(int levels) {
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i)
        lut.at<uchar>(i) = static_cast<uchar>((i * levels / 256) * (255 / (levels - 1)));
    return shared(lut);
}
// Size and type are tested first because cv::norm throws when they differ. A largest difference of
// 0 means that every channel of every pixel agrees.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The layer build written step by step as stated: the base is copied into
// the buffer first and every step writes the layer in place.
cv::Mat reference_layer(const BackgroundInputs& in, const cv::Mat& base) {
    cv::Mat buf;
    // An open video window whose video is switched off shows the camera, even while a snapshot is
    // held.
    const bool video_camera =
        in.bg.video_window_open && in.bg.is_video_bg && !in.bg.is_video_enabled;
    if (video_camera || !in.backimage) {
        // A clone, because the later steps write into the layer in place and would otherwise
        // change the camera frame itself.
        buf = base.clone();
    } else {
        cv::Mat working = *in.backimage;
        if (in.bg.bg_bright_val != 1.0)
            cv::convertScaleAbs(*in.backimage, working, in.bg.bg_bright_val);
        // The ends of the range snap to one source. From 0.99 up no trace of the camera is left in
        // the mix, which is what allows a snapshot background to be cached.
        if (in.bg.bg_blend_val >= 0.99)
            buf = working.clone();
        else if (in.bg.bg_blend_val <= 0.01)
            buf = base.clone();
        else
            cv::addWeighted(working, in.bg.bg_blend_val, base, 1.0 - in.bg.bg_blend_val, 0.0, buf);
    }
    cv::Mat layer = in.color_tune ? in.color_tune(buf) : buf;
    if (in.bg.custom_bg_active && in.bg.processed_bg)
        cv::addWeighted(*in.bg.processed_bg, in.bg.custom_bg_alpha, layer,
                        1.0 - in.bg.custom_bg_alpha, 0.0, layer);
    if (in.filters.on(Effect::Blur) && in.bg.blur_val > 0) {
        cv::Mat small;
        cv::resize(layer, small, {W / 3, H / 3}, 0, 0, cv::INTER_NEAREST);
        // The kernel works on the third-size picture, so the amount is divided by 3 as well, with
        // a floor of 3: an amount of 40 gives 13, and 8 gives 2, raised to 3.
        const int k = std::max(3, in.bg.blur_val / 3);
        cv::blur(small, small, {k, k});
        cv::resize(small, layer, {W, H}, 0, 0, cv::INTER_LINEAR);
    }
    // Reverse Order moves the palette ahead of the pixelation; otherwise it runs after it, below.
    // A palette switched on without a table is skipped in both places.
    if (in.filters.on(Effect::ReverseOrder) && in.filters.on(Effect::Palette) && in.bg.palette_lut)
        cv::LUT(layer, *in.bg.palette_lut, layer);
    if (in.filters.on(Effect::Pixel)) {
        // At least 1, so that the divisions below are defined. An amount of 7 shrinks 60x36 to
        // 8x5; one above 36 would leave no rows to resize.
        const int p = std::max(1, in.bg.pixel_val);
        cv::Mat small;
        cv::resize(layer, small, {W / p, H / p}, 0, 0, cv::INTER_LINEAR);
        cv::resize(small, layer, {W, H}, 0, 0, cv::INTER_NEAREST);
    }
    if (!in.filters.on(Effect::ReverseOrder) && in.filters.on(Effect::Palette) && in.bg.palette_lut)
        cv::LUT(layer, *in.bg.palette_lut, layer);
    return layer;
}

// Adds 40 and saturates, so 230 becomes 255. The clipping makes the grade's place in the order
// visible in the result.
cv::Mat brighten(const cv::Mat& img) {
    cv::Mat out;
    img.convertTo(out, -1, 1.0, 40.0);
    return out;
}

TEST(BackgroundLayer, EqualsTheStepByStepBuild) {
    const cv::Mat camera = noise(1);
    using Edit = std::function<void(BackgroundInputs&)>;
    const std::pair<const char*, Edit> cases[] = {
        {"camera only", [](BackgroundInputs&) {}},
        {"snapshot full", [](BackgroundInputs& in) { in.backimage = shared(noise(2)); }},
        {"snapshot 0.99",
         [](BackgroundInputs& in) {
             in.backimage = shared(noise(2));
             in.bg.bg_blend_val = 0.99;
         }},
        {"snapshot 0.01",
         [](BackgroundInputs& in) {
             in.backimage = shared(noise(2));
             in.bg.bg_blend_val = 0.01;
         }},
        {"snapshot 0.5 bright 1.3",
         [](BackgroundInputs& in) {
             in.backimage = shared(noise(2));
             in.bg.bg_blend_val = 0.5;
             // The snapshot is brightened before the mix and the camera is not: a snapshot value
             // of 100 over a camera value of 50 gives 130 * 0.5 + 50 * 0.5 = 90.
             in.bg.bg_bright_val = 1.3;
         }},
        {"video background switched off",
         [](BackgroundInputs& in) {
             in.backimage = shared(noise(2));
             in.bg.video_window_open = in.bg.is_video_bg = true;
             in.bg.is_video_enabled = false;
         }},
        {"custom 0.6 blur 40",
         [](BackgroundInputs& in) {
             in.bg.custom_bg_active = true;
             in.bg.processed_bg = shared(noise(3));
             in.bg.custom_bg_alpha = 0.6;
             in.filters.set(Effect::Blur, true);
             in.bg.blur_val = 40;
         }},
        {"blur 8 graded",
         [](BackgroundInputs& in) {
             in.filters.set(Effect::Blur, true);
             in.bg.blur_val = 8;
             in.color_tune = brighten;
         }},
        {"palette then pixel",
         [](BackgroundInputs& in) {
             in.filters.set(Effect::Palette, true);
             in.filters.set(Effect::Pixel, true);
             in.filters.set(Effect::ReverseOrder, true);
             in.bg.palette_lut = posterise_lut(3);
             in.bg.pixel_val = 7;
         }},
        {"pixel then palette",
         [](BackgroundInputs& in) {
             in.filters.set(Effect::Palette, true);
             in.filters.set(Effect::Pixel, true);
             in.bg.palette_lut = posterise_lut(3);
             in.bg.pixel_val = 7;
         }},
        {"palette without table",
         [](BackgroundInputs& in) { in.filters.set(Effect::Palette, true); }},
        {"grade only", [](BackgroundInputs& in) { in.color_tune = brighten; }},
    };
    for (const auto& [name, edit] : cases) {
        // Fresh inputs for each case, so the edits do not add up as they do in
        // OneRebuildPerKeyChange.
        BackgroundInputs in;
        edit(in);
        cv::Mat work = cv::Mat::zeros(H, W, CV_8UC3);
        const cv::Mat layer = build_background_layer(in, camera, work);
        EXPECT_TRUE(same(layer, reference_layer(in, camera))) << name;
    }
}

TEST(BackgroundLayer, OrderOfPaletteAndPixelMatters) {
    // Guards the table above: the two orders must give different pictures.
    BackgroundInputs in;
    in.filters.set(Effect::Palette, true);
    in.filters.set(Effect::Pixel, true);
    in.bg.palette_lut = posterise_lut(3);
    in.bg.pixel_val = 7;
    cv::Mat work(H, W, CV_8UC3);
    // Cloned because the second build gets the same work buffer and may write over this result.
    // With the palette last, just the three table values can appear; with the palette first, the
    // resize blends neighbouring levels into values between them.
    const cv::Mat last = build_background_layer(in, noise(1), work).clone();
    in.filters.set(Effect::ReverseOrder, true);
    EXPECT_FALSE(same(build_background_layer(in, noise(1), work), last));
}

// Tests steer the stage by changing in or camera and calling frame(), which prepares a live frame
// without a frozen picture. GoogleTest builds a new fixture for each test, so the build counters
// start afresh.
struct StaticCache : ::testing::Test {
    BackgroundStage stage;
    BackgroundInputs in;
    cv::Mat camera = noise(10);
    void SetUp() override {
        stage.ensure_buffers(W, H);
        in.backimage = shared(noise(11));
    }
    BackgroundStage::Layers frame() { return stage.prepare(in, camera, true, nullptr); }
};

TEST_F(StaticCache, OneRebuildPerKeyChange) {
    using Edit = std::function<void(BackgroundInputs&)>;
    // The edits pile up on the same inputs, so each row differs from the one before in one
    // setting. Two rows put in an equal copy, of the palette table and of the snapshot: the cache
    // goes by the pointer, not the pixels, and must rebuild. The blend of 0.995 stays above the
    // 0.99 limit, so the snapshot still hides the camera.
    const std::pair<const char*, Edit> edits[] = {
        {"Blur", [](BackgroundInputs& s) { s.filters.set(Effect::Blur, true); }},
        {"blur_val", [](BackgroundInputs& s) { s.bg.blur_val = 12; }},
        {"Pixel", [](BackgroundInputs& s) { s.filters.set(Effect::Pixel, true); }},
        {"pixel_val", [](BackgroundInputs& s) { s.bg.pixel_val = 5; }},
        {"Palette", [](BackgroundInputs& s) { s.filters.set(Effect::Palette, true); }},
        {"palette_lut", [](BackgroundInputs& s) { s.bg.palette_lut = posterise_lut(4); }},
        {"palette_lut replaced", [](BackgroundInputs& s) { s.bg.palette_lut = posterise_lut(4); }},
        {"Reverse Order", [](BackgroundInputs& s) { s.filters.set(Effect::ReverseOrder, true); }},
        {"Cubic", [](BackgroundInputs& s) { s.filters.set(Effect::Cubic, true); }},
        {"bg_bright", [](BackgroundInputs& s) { s.bg.bg_bright_val = 1.2; }},
        {"bg_blend", [](BackgroundInputs& s) { s.bg.bg_blend_val = 0.995; }},
        {"backimage same pixels",
         [](BackgroundInputs& s) { s.backimage = shared(s.backimage->clone()); }},
        {"custom_bg_active", [](BackgroundInputs& s) { s.bg.custom_bg_active = true; }},
        {"processed_bg", [](BackgroundInputs& s) { s.bg.processed_bg = shared(noise(12)); }},
        {"custom_bg_alpha", [](BackgroundInputs& s) { s.bg.custom_bg_alpha = 0.5; }},
        {"custom_bg_path", [](BackgroundInputs& s) { s.bg.custom_bg_path = "b.png"; }},
        {"bg_scale_x", [](BackgroundInputs& s) { s.bg.bg_scale.x = 1.5; }},
        {"bg_pan_y", [](BackgroundInputs& s) { s.bg.bg_pan.y = -4; }},
        {"bg_flip_h", [](BackgroundInputs& s) { s.bg.bg_flip_h = true; }},
        {"bg_additive_bright", [](BackgroundInputs& s) { s.bg.bg_additive_bright = -20; }},
        {"live_bg_sat", [](BackgroundInputs& s) { s.bg.live_bg_sat = 1.4; }},
        {"video window", [](BackgroundInputs& s) { s.bg.video_window_open = true; }},
        {"is_video_bg", [](BackgroundInputs& s) { s.bg.is_video_bg = true; }},
        {"is_video_enabled", [](BackgroundInputs& s) { s.bg.is_video_enabled = true; }},
    };
    frame();
    ASSERT_EQ(stage.live_builds(), 1);
    frame();
    ASSERT_EQ(stage.live_builds(), 1) << "unchanged key must hit";
    int builds = 1;
    for (const auto& [name, edit] : edits) {
        edit(in);
        camera = noise(100 + builds); // the camera moves every frame; a static layer ignores it
        const auto first = frame();
        EXPECT_EQ(stage.live_builds(), ++builds) << name << ": no rebuild";
        cv::Mat work(H, W, CV_8UC3);
        EXPECT_TRUE(same(first.bg_live, build_background_layer(in, camera, work))) << name;
        // A copy, because the next frame() may return the same buffer, and comparing that buffer
        // with itself would prove nothing.
        const cv::Mat built = first.bg_live.clone();
        camera = noise(500 + builds);
        const auto second = frame();
        EXPECT_EQ(stage.live_builds(), builds) << name << ": rebuilt twice";
        EXPECT_TRUE(same(second.bg_live, built)) << name;
        if (!second.is_static)
            FAIL() << name << " made the background non-static";
    }
}

TEST_F(StaticCache, StaticnessThresholds) {
    struct Case {
        const char* name;
        std::function<void(BackgroundInputs&)> edit;
        bool is_static;
    };
    const Case cases[] = {
        {"snapshot at 0.99", [](BackgroundInputs& s) { s.bg.bg_blend_val = 0.99; }, true},
        {"snapshot at 0.98", [](BackgroundInputs& s) { s.bg.bg_blend_val = 0.98; }, false},
        {"custom at full, snapshot held",
         [](BackgroundInputs& s) {
             // The custom picture hides everything here, yet the answer is still no: while a
             // snapshot is held, its blend value decides.
             s.bg.bg_blend_val = 0.5;
             s.bg.custom_bg_active = true;
             s.bg.processed_bg = shared(noise(3));
             s.bg.custom_bg_alpha = 1.0;
         },
         false},
        {"custom at 0.995, no snapshot",
         [](BackgroundInputs& s) {
             // With no snapshot the custom picture's own weight decides, and 0.995 is enough.
             s.backimage.reset();
             s.bg.custom_bg_active = true;
             s.bg.processed_bg = shared(noise(3));
             s.bg.custom_bg_alpha = 0.995;
         },
         true},
        {"custom on, nothing prepared",
         [](BackgroundInputs& s) {
             // Switched on but with no picture prepared, the custom background shows nothing, so
             // the camera is what remains.
             s.backimage.reset();
             s.bg.custom_bg_active = true;
         },
         false},
    };
    for (const Case& c : cases) {
        BackgroundInputs s;
        s.backimage = shared(noise(11));
        c.edit(s);
        EXPECT_EQ(background_is_static(s), c.is_static) << c.name;
    }
}

TEST_F(StaticCache, CameraBackgroundFollowsEveryFrame) {
    in.backimage.reset();
    for (int i = 0; i < 3; ++i) {
        camera = noise(200 + i);
        const auto layers = frame();
        EXPECT_FALSE(layers.is_static);
        EXPECT_TRUE(same(layers.bg_live, camera));
    }
    // One build per frame: a background that shows the camera may not be served from the cache.
    EXPECT_EQ(stage.live_builds(), 3);
}

TEST_F(StaticCache, SizeChangeRebuilds) {
    frame();
    frame();
    stage.ensure_buffers(W, H);
    frame();
    EXPECT_EQ(stage.live_builds(), 1);
    // No frame is drawn at the half size, and the size is back to the old one by the next frame.
    // The rebuild therefore has to come from dropping the cache when the size changes, not from
    // comparing sizes in prepare().
    stage.ensure_buffers(W / 2, H / 2);
    stage.ensure_buffers(W, H);
    frame();
    EXPECT_EQ(stage.live_builds(), 2);
}

TEST(FrozenBackground, BuiltOncePerFreezeWithoutTouchingTheLiveLayer) {
    BackgroundStage stage;
    stage.ensure_buffers(W, H);
    BackgroundInputs in; // camera background, neutral grade: bg_live is the working buffer
    const cv::Mat still = noise(20);
    // The freeze gets its own copy of the pixels, so a stage that wrote into the frozen picture
    // would no longer match still.
    auto freeze = std::make_shared<const FrozenPicture>(
        FrozenPicture{still.clone(), cv::Mat(H, W, CV_8UC1, cv::Scalar(255))});

    for (int i = 0; i < 4; ++i) {
        const cv::Mat camera = noise(30 + i);
        const auto layers = stage.prepare(in, camera, false, freeze);
        // The live layer is checked beside the frozen one because building the frozen layer in the
        // shared working buffer would overwrite it.
        EXPECT_TRUE(same(layers.bg_live, camera)) << "frame " << i;
        EXPECT_TRUE(same(layers.bg_frozen, still)) << "frame " << i;
    }
    EXPECT_EQ(stage.frozen_builds(), 1);

    // A new freeze: a new picture, one new build.
    auto second = std::make_shared<const FrozenPicture>(
        FrozenPicture{noise(21), cv::Mat(H, W, CV_8UC1, cv::Scalar(255))});
    stage.prepare(in, noise(40), false, second);
    stage.prepare(in, noise(41), false, second);
    EXPECT_EQ(stage.frozen_builds(), 2);

    // Live frames build no frozen layer.
    const auto live = stage.prepare(in, noise(42), true, second);
    EXPECT_TRUE(live.bg_frozen.empty());
    EXPECT_EQ(stage.frozen_builds(), 2);
}

TEST(FrozenBackground, StaticBackgroundServesBothLayers) {
    BackgroundStage stage;
    stage.ensure_buffers(W, H);
    BackgroundInputs in;
    in.backimage = shared(noise(50));
    // The mask is left empty: with a static background the frozen layer is the live one, so
    // nothing has to be built from this picture.
    auto freeze = std::make_shared<const FrozenPicture>(FrozenPicture{noise(51), cv::Mat()});
    const auto layers = stage.prepare(in, noise(52), false, freeze);
    EXPECT_TRUE(same(layers.bg_frozen, *in.backimage));
    EXPECT_EQ(stage.frozen_builds(), 0);
}

} // namespace
} // namespace lumivane::render
