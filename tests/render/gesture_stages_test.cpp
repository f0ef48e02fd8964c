// The tracking stages of the tick: the hands' copy, the held keys, the finger
// pan, hand placement and the gesture dispatch, through the real loop.
#include "render_harness.h"

#include "platform/key_state.h"
#include "render/gesture_stages.h"
#include "render/stages.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>

using lumivane::common::Effect;

using namespace lumivane;
using render::HandLayer;
using render::LayerPlacement;
using tracking::Pointer;

namespace {

std::string at(int x, int y) {
    return std::to_string(x) + "," + std::to_string(y);
}

// Records each drawing the dispatch asks for, in order.
struct RecordingEffects final : render::GestureEffects {
    // Emptied by tick() before each frame, so it holds one frame's drawings as text that compares
    // exactly.
    std::vector<std::string> calls;
    // Grows over the whole test, since tick() does not clear it. Progress depends on elapsed time,
    // so it is kept out of the text and compared with a tolerance.
    std::vector<double> drop;
    void draw_chicken(cv::Mat&, const tracking::Palm& p, double progress) override {
        calls.push_back("chicken " + at(p.x, p.y));
        drop.push_back(progress);
    }
    void draw_custom_gif(cv::Mat&, int cx, int cy) override {
        calls.push_back("gif " + at(cx, cy));
    }
    void draw_lightning_network(cv::Mat&, const render::PointPairs& pairs) override {
        std::string s = "lightning";
        // All pairs go into one entry, so a test sees both how many bolts a single call carries
        // and which points they join.
        for (const auto& [a, b] : pairs)
            s += " " + at(a.x, a.y) + "-" + at(b.x, b.y);
        calls.push_back(s);
    }
    void draw_finger_arrow(cv::Mat&, const std::vector<Pointer>& p) override {
        calls.push_back("arrow " + std::to_string(p.size()));
    }
    void draw_flame(cv::Mat&, int x, int y) override { calls.push_back("flame " + at(x, y)); }
    void draw_finger_star(cv::Mat&, int x, int y) override { calls.push_back("star " + at(x, y)); }
};

// Five fingertips 10 px apart in x, starting at x0. hand(100) and hand(400) have the same shape,
// so each expected bolt joins points of equal height, such as 110,90-410,90.
tracking::Fingers hand(int x0) {
    return {cv::Point(x0, 100), {x0 + 10, 90}, {x0 + 20, 88}, {x0 + 30, 90}, {x0 + 40, 100}};
}

// Runs whole ticks at 640 x 360 with the drawing, key and window services replaced by recorders
// and fakes. Tests publish tracking results and settings, call tick(), then read the recorded
// calls or the state written back. That state lives as long as the fixture, so a loop over cases
// must reset whatever an earlier case changed.
struct Stages : ::testing::Test {
    test::RenderHarness h{640, 360};
    std::shared_ptr<RecordingEffects> fx = std::make_shared<RecordingEffects>();
    std::shared_ptr<platform::FakeKeyState> keys = std::make_shared<platform::FakeKeyState>();
    std::atomic<bool> in_front{true}, typing{false};
    int zoom_resets = 0, plot_toggles = 0;

    void SetUp() override {
        h.services.gesture_effects = fx;
        h.services.key_state = keys;
        // The lambdas read the fixture's members at each call, so a test can flip a flag between
        // ticks without installing the service again.
        h.services.window_in_front = [this] { return in_front.load(); };
        h.services.text_input_focused = [this] { return typing.load(); };
        h.services.show_zoom_reset = [this] { ++zoom_resets; };
        h.services.toggle_fps_plot = [this] { ++plot_toggles; };
    }
    void track(tracking::TrackingResult r) { h.state.inputs.tracking.publish(std::move(r)); }
    void switches(std::initializer_list<Effect> on) {
        h.state.inputs.filters.update([&](render::inputs::EffectSwitches& f) {
            // Starts from cleared switches, so the list given is the complete set and nothing
            // stays on from an earlier case.
            f = {};
            for (Effect e : on)
                f.set(e, true);
        });
    }
    // Ticks once and runs what it posted to the main thread.
    std::vector<std::string> tick() {
        fx->calls.clear();
        EXPECT_EQ(h.tick(), render::TickEnd::Completed);
        // The exchange empties h.posted before the functions run. One that posts again then adds
        // to the fresh list, not to the vector being looped over, and waits for the next tick.
        for (auto& fn : std::exchange(h.posted, {}))
            fn();
        return fx->calls;
    }
    cv::Point pan() const { return h.state.inputs.zoom.load()->pan; }
};

} // namespace

TEST(TrackingSnapshot, FaceBoxDropsPointersStrictlyInsideAndKeepsOrder) {
    const tracking::FaceBox box{100, 100, 200, 200};
    // Points on the edge are kept: x = 100 stays and x = 101 goes, y = 200 stays and y = 199 goes.
    // The third values are all different, so the comparison also shows which pointers survived.
    const std::vector<Pointer> raw = {{150, 150, 1}, {100, 150, 2}, {101, 150, 3},
                                      {150, 200, 4}, {150, 199, 5}, {300, 10, 6}};
    const auto kept = render::outside_face_box(raw, box);
    EXPECT_EQ(kept, (std::vector<Pointer>{{100, 150, 2}, {150, 200, 4}, {300, 10, 6}}));
    EXPECT_EQ(render::outside_face_box(raw, std::nullopt), raw);
    EXPECT_EQ(render::outside_face_box(raw, tracking::FaceBox{0, 0, 0, 0}), raw) << "empty box";
    EXPECT_EQ(render::outside_face_box(raw, tracking::FaceBox{200, 200, 100, 100}), raw)
        << "an inverted box holds nothing";
}

TEST(FingerPan, JoystickSpeedsGrabAndClamp) {
    const cv::Size frame(1280, 720);
    struct Case {
        // Left and right are not mirror images in whole pixels: 29 px to the right moves 0, but 29
        // px to the left moves -1. To the left, movement starts between 9 and 10 px; to the right,
        // the first whole pixel comes at 30.
        int x;
        int dx; // pan movement in one frame from (640, 360), grab held
    } cases[] = {{670, 1}, {679, 1}, {641, 0}, {669, 0}, {611, -1}, {630, -1}, {631, 0}, {740, 4}};
    for (const auto& c : cases) {
        // The previous state says the grab is already held. That is why a finger 100 px out still
        // pans, although it is far beyond the radius needed to start a grab.
        const auto s = render::finger_pan({{640, 360}, true}, true, cv::Point(c.x, 360), frame);
        EXPECT_EQ(s.pan, cv::Point(640 + c.dx, 360)) << c.x;
        EXPECT_TRUE(s.is_panning);
    }
    // Grab radius: 30 px does not grab, 29.7 px grabs without moving.
    EXPECT_FALSE(
        render::finger_pan({{640, 360}, false}, true, cv::Point(670, 360), frame).is_panning);
    // The finger is (21, 21) from the frame's centre, and the root of 882 is about 29.7. Distance
    // counts from the frame's centre and not from the current pan, which is (500, 300) here and
    // much further away.
    const auto grab = render::finger_pan({{500, 300}, false}, true, cv::Point(661, 381), frame);
    EXPECT_TRUE(grab.is_panning);
    EXPECT_EQ(grab.pan, cv::Point(500, 300));
    // Clamped to 0..w and 0..h (w and h themselves reachable).
    EXPECT_EQ(render::finger_pan({{1279, 719}, true}, true, cv::Point(1280, 720), frame).pan,
              cv::Point(1280, 720));
    // The finger is far up and left, which would carry the pan below zero from x = 1, so the lower
    // limit applies on both axes.
    EXPECT_EQ(render::finger_pan({{1, 0}, true}, true, cv::Point(0, 0), frame).pan,
              cv::Point(0, 0));
    // Release only without a pointer; the mode off keeps the centre and the grab.
    EXPECT_FALSE(render::finger_pan({{700, 360}, true}, true, std::nullopt, frame).is_panning);
    const auto off = render::finger_pan({{700, 360}, true}, false, cv::Point(900, 360), frame);
    EXPECT_TRUE(off.is_panning);
    EXPECT_EQ(off.pan, cv::Point(700, 360));
}

TEST(HandPlacement, TargetsMinimumsCapsSnapAndGlide) {
    const cv::Size frame(1280, 720);
    // Starts from a layer of size 0, which skips the glide, so the result is the target size
    // itself.
    auto target = [&](HandLayer l, double pinch, double aspect) {
        const auto p = render::place_by_hand(l, {0, 0, {}}, Pointer{10, 20, pinch}, aspect, frame);
        EXPECT_EQ(p.pos, cv::Point(10, 20)) << "unsized: snaps to the fingertip";
        return cv::Size(p.w, p.h);
    };
    EXPECT_EQ(target(HandLayer::Overlay, 100, 1.5), cv::Size(300, 200)) << "x3.0, h = w / aspect";
    // 10 x 3.0 = 30 is raised to 50, and then to 64, which is 5 % of the frame's 1280 px width.
    EXPECT_EQ(target(HandLayer::Overlay, 10, 1.0), cv::Size(64, 64))
        << "minimum 50, then the 5 % clamp";
    EXPECT_EQ(target(HandLayer::Logo, 10, 1.0), cv::Size(28, 28));
    EXPECT_EQ(target(HandLayer::Logo, 3, 1.0), cv::Size(15, 15)) << "minimum 15";
    // For the logo the aspect is height over width, the reverse of the overlay's. The pinch gives
    // 200 x 2.8 = 560 wide and 1120 high; the height is cut to 1.2 x 720 = 864, and the width
    // follows as 864 / 2 = 432.
    EXPECT_EQ(target(HandLayer::Logo, 200, 2.0), cv::Size(432, 864)) << "height cap 1.2 h";
    // 1000 x 2.8 = 2800 is cut to 1.2 x 1280 = 1536, and the height follows as 1536 x 0.5 = 768.
    EXPECT_EQ(target(HandLayer::Logo, 1000, 0.5), cv::Size(1536, 768)) << "width cap 1.2 w";
    EXPECT_EQ(target(HandLayer::CustomGif, 10, 1.0), cv::Size(28, 28));

    // A logo of width -5 (a settings load) snaps too; one of width 1 glides.
    EXPECT_EQ(render::place_by_hand(HandLayer::Logo, {-5, 10, {0, 0}}, {50, 60, 10}, 1, frame),
              (LayerPlacement{28, 28, {50, 60}}));
    // Glide: 0.12 leaves a gap of 8 below the target, moves 1 px for 9;
    // 0.15 (the GIF) leaves 6 and moves for 7.
    struct Glide {
        HandLayer layer;
        int from, to;
    } glides[] = {{HandLayer::Logo, 20, 20},
                  {HandLayer::Logo, 19, 20},
                  {HandLayer::CustomGif, 22, 22},
                  {HandLayer::CustomGif, 21, 22},
                  {HandLayer::Logo, 40, 38}};
    // A pinch of 10 gives a target of 28 for both size and position, so all four numbers glide
    // alike. Fractions are dropped: from 19 the step is 9 x 0.12 = 1.08, giving 20. From 40 the
    // result is 40 - 1.44 = 38.56, giving 38, so shrinking comes closer to the target than
    // growing.
    for (const auto& g : glides) {
        const auto p = render::place_by_hand(g.layer, {g.from, g.from, {g.from, g.from}},
                                             {28, 28, 10}, 1.0, frame);
        EXPECT_EQ(p, (LayerPlacement{g.to, g.to, {g.to, g.to}})) << g.from;
    }
}

TEST_F(Stages, DispatchCallsExactlyTheEffectsInOrder) {
    const Pointer a{100, 50, 20}, b{300, 60, 20};
    const tracking::Palm palm{320, 300, 80};
    struct Case {
        const char* name;
        tracking::TrackingResult tracked;
        std::initializer_list<Effect> on;
        std::vector<std::string> calls;
    } cases[] = {
        {"two open hands: only the five bolts",
         {{a, b}, {hand(100), hand(400)}},
         {Effect::Zap2H, Effect::Zap2F, Effect::Pointer, Effect::Flame, Effect::Star},
         {"lightning 100,100-400,100 110,90-410,90 120,88-420,88 130,90-430,90 140,100-440,100"}},
        {"one open hand, two pointers: one bolt",
         {{a, b}, {hand(100)}},
         {Effect::Zap2H, Effect::Zap2F, Effect::Pointer},
         {"lightning 100,50-300,60"}},
        {"arrow also without a pointer", {}, {Effect::Pointer}, {"arrow 0"}},
        {"arrow, then a flame per tip (flame wins over star)",
         {{a, b}},
         {Effect::Pointer, Effect::Flame, Effect::Star},
         {"arrow 2", "flame 100,50", "flame 300,60"}},
        {"stars with the flame off", {{a}}, {Effect::Star}, {"star 100,50"}},
        {"palm sprite first",
         {{a}, {}, {palm}},
         {Effect::Chicken, Effect::Pointer},
         {"chicken 320,300", "arrow 1"}},
        {"a fingertip in the face box draws nothing and is no second pointer",
         {{a, b}, {}, {}, {}, tracking::FaceBox{250, 0, 350, 100}},
         {Effect::Zap2F, Effect::Flame},
         {"flame 100,50"}},
    };
    for (const auto& c : cases) {
        switches(c.on);
        track(c.tracked);
        EXPECT_EQ(tick(), c.calls) << c.name;
    }
}

TEST_F(Stages, AdjustingLogoOrOverlayHoldsBackArrowsFlamesAndStars) {
    switches({Effect::Pointer, Effect::Flame, Effect::Chicken});
    track({{{100, 50, 20}}, {}, {{320, 300, 80}}});
    h.state.inputs.modes.update([](auto& m) { m.overlay_adjust_mode = true; });
    // Being in adjust mode is not enough, the layer must also be active. With the overlay off the
    // palm sprite, arrow and flame are all still drawn.
    EXPECT_EQ(tick(), (std::vector<std::string>{"chicken 320,300", "arrow 1", "flame 100,50"}))
        << "the overlay's adjust mode with the overlay off changes nothing";
    h.state.inputs.overlay.update([](auto& o) { o.overlay_active = true; });
    EXPECT_EQ(tick(), (std::vector<std::string>{"chicken 320,300"}));
    // The overlay is switched off again first, so the next result can come only from the logo,
    // even though the overlay's adjust mode is still on.
    h.state.inputs.overlay.update([](auto& o) { o.overlay_active = false; });
    h.state.inputs.logo.update([](auto& l) { l.custom_logo_active = true; });
    h.state.inputs.modes.update([](auto& m) { m.logo_adjust_mode = true; });
    EXPECT_EQ(tick(), (std::vector<std::string>{"chicken 320,300"}));
}

TEST_F(Stages, APointerMovesTheLogoOrOverlayOnlyWhenShownAndAdjusting) {
    struct Case {
        // All eight combinations: for each layer, only shown and adjusting together may move it.
        bool overlay, shown, adjusting, moves;
    } cases[] = {{false, false, false, false}, {false, true, false, false},
                 {false, false, true, false},  {false, true, true, true},
                 {true, false, false, false},  {true, true, false, false},
                 {true, false, true, false},   {true, true, true, true}};
    const cv::Point2d start{10, 10};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.overlay ? "overlay" : "logo") << " shown " << c.shown
                                        << " adjusting " << c.adjusting);
        // Unsized, so a move snaps it to the pointer.
        h.state.inputs.logo.update([&](auto& l) {
            l.custom_logo_active = !c.overlay && c.shown;
            l.logo_current_w = 0;
            l.logo_pos = start;
        });
        h.state.inputs.overlay.update([&](auto& o) {
            o.overlay_active = c.overlay && c.shown;
            o.overlay_w = 0;
            o.overlay_pos = start;
        });
        h.state.inputs.modes.update([&](auto& m) {
            m.logo_adjust_mode = !c.overlay && c.adjusting;
            m.overlay_adjust_mode = c.overlay && c.adjusting;
        });
        track({{{100, 50, 20}}});
        tick();
        const cv::Point2d logo = h.state.inputs.logo.load()->logo_pos;
        const cv::Point2d overlay = h.state.inputs.overlay.load()->overlay_pos;
        EXPECT_EQ(c.overlay ? overlay : logo, c.moves ? cv::Point2d(100, 50) : start);
        // Both layers were put back to the start position above, so this catches a pointer that
        // drags the wrong one.
        EXPECT_EQ(c.overlay ? logo : overlay, start) << "the other layer stays";
    }
}

TEST_F(Stages, PalmDropRestartsAfterOneFrameWithoutAPalm) {
    switches({Effect::Chicken});
    track({{}, {}, {{320, 300, 80}}});
    // The palm stays in place for three ticks, so only passing time can change the progress.
    tick();
    tick();
    tick();
    ASSERT_EQ(fx->drop.size(), 3u);
    EXPECT_NEAR(fx->drop[0], 0.0, 1e-3);
    EXPECT_GT(fx->drop[2], fx->drop[1]);
    EXPECT_LT(fx->drop[2], 1.0);
    // One frame without a palm is enough to forget when the drop began. Without that, the palm's
    // return would carry on from the old start time.
    track({});
    EXPECT_TRUE(tick().empty());
    track({{}, {}, {{320, 300, 80}}});
    tick();
    EXPECT_NEAR(fx->drop.back(), 0.0, 1e-3) << "a new drop from the top";
    for (int i = 0; i < 60; ++i)
        tick();
    EXPECT_DOUBLE_EQ(fx->drop.back(), 1.0) << "after 1.5 s it stands on the palm";
}

TEST_F(Stages, CustomGifIsSizedByThePointerThenStaysWhereItWas) {
    h.state.inputs.custom_gif.update([](auto& g) {
        // The image is 20 wide and 10 high, which matches the aspect of 0.5 as height over width.
        g.custom_gif_frames = std::make_shared<const render::ImageList>(
            render::ImageList{cv::Mat(10, 20, CV_8UC4, cv::Scalar::all(255))});
        g.custom_gif_aspect = 0.5;
        g.custom_gif_active = true;
    });
    // The arrow is drawn even with no pointer, so each expected list also shows how many pointers
    // the frame had and that the GIF is drawn before it.
    switches({Effect::Pointer});
    EXPECT_EQ(tick(), (std::vector<std::string>{"arrow 0"})) << "unsized: not drawn";
    track({{{200, 100, 50}}});
    EXPECT_EQ(tick(), (std::vector<std::string>{"gif 200,100", "arrow 1"})) << "snapped";
    // The pinch of 50 gives 50 x 2.8 = 140 wide and 140 x 0.5 = 70 high.
    EXPECT_EQ(h.state.inputs.custom_gif.load()->custom_gif_size, cv::Size(140, 70));
    track({{{300, 100, 50}}});
    // The fingertip moved 100 px to the right, and 15 % of that takes x from 200 to 215.
    EXPECT_EQ(tick(), (std::vector<std::string>{"gif 215,100", "arrow 1"})) << "glides 15 %";
    track({});
    // Size and place are kept in the state, so the GIF is still drawn without a pointer and does
    // not glide on toward the last one.
    EXPECT_EQ(tick(), (std::vector<std::string>{"gif 215,100", "arrow 0"}));
}

TEST_F(Stages, ScriptedTimelinePansAndPlacesTheLogo) {
    h.state.inputs.zoom.update([](auto& z) {
        z.soft_pan_active = true;
        z.pan = {320, 180};
    });
    h.state.inputs.logo.update([](auto& l) {
        l.custom_logo_active = true;
        l.logo_current_w = 0;
        l.logo_aspect_ratio = 0.5;
    });
    h.state.inputs.modes.update([](auto& m) { m.logo_adjust_mode = true; });

    // One pointer drives two stages in the same tick: its position grabs the pan and places the
    // logo, and its pinch sizes the logo.
    track({{{330, 190, 50}}}); // 14 px from the centre: grabs
    tick();
    EXPECT_TRUE(h.state.inputs.zoom.load()->is_panning);
    EXPECT_EQ(pan(), cv::Point(320, 180));
    auto logo = h.state.inputs.logo.load();
    EXPECT_EQ(cv::Point2d(logo->logo_current_w, logo->logo_current_h), cv::Point2d(140, 70));
    EXPECT_EQ(logo->logo_pos, cv::Point2d(330, 190)) << "unsized: snaps to the pinch";

    track({{{420, 180, 100}}}); // 100 px right of the centre: +4 a frame
    std::vector<int> xs;
    for (int i = 0; i < 3; ++i) {
        tick();
        xs.push_back(pan().x);
    }
    EXPECT_EQ(xs, (std::vector<int>{324, 328, 332}));
    logo = h.state.inputs.logo.load();
    // Each step is 12 % of the gap left, without the fraction: 90 gives 10, then 80 gives 9, then
    // 71 gives 8.
    EXPECT_EQ(logo->logo_pos.x, 330 + 10 + 9 + 8) << "glides 12 % a frame toward x = 420";
    // The pinch of 100 asks for a width of 280, so the gaps 140, 124 and 110 give steps of 16, 14
    // and 13.
    EXPECT_EQ(logo->logo_current_w, 140 + 16 + 14 + 13);

    track({}); // the hand goes: the grab ends, the logo stays
    tick();
    EXPECT_FALSE(h.state.inputs.zoom.load()->is_panning);
    EXPECT_EQ(h.state.inputs.logo.load()->logo_pos, logo->logo_pos);
}

TEST_F(Stages, HeldKeysResetZoomAndToggleThePlotOncePerPress) {
    // Puts both zoom and pan away from their reset values, so a reset that forgets either one is
    // noticed.
    auto zoom_to = [&](double z) {
        h.state.inputs.zoom.update([z](auto& v) {
            v.soft_zoom_val = z;
            v.pan = {10, 20};
        });
    };
    for (char key : {'r', 'c'}) {
        zoom_to(2.5);
        keys->press(key);
        tick();
        // Let go before the next key is tried, so that the second reset can come only from 'c'.
        keys->release(key);
        EXPECT_EQ(h.state.inputs.zoom.load()->soft_zoom_val, 1.0) << key;
        EXPECT_EQ(pan(), cv::Point(320, 180)) << key;
    }
    EXPECT_EQ(zoom_resets, 2) << "the slider is told each time";

    keys->press('p');
    tick();
    tick();
    tick();
    EXPECT_EQ(plot_toggles, 1) << "held: one toggle";
    keys->release('p');
    tick();
    // This press is never released below. The blocked frames rely on 'p' being physically held all
    // along.
    keys->press('p');
    tick();
    EXPECT_EQ(plot_toggles, 2);

    // Typing or another program in front: no key is read, and "p" counts as
    // released, so the held key toggles again on return.
    for (std::atomic<bool>* blocker : {&typing, &in_front}) {
        // The two flags block with opposite values, typing when true and in_front when false, so
        // inverting the current value blocks the keys in both rounds.
        const bool was = blocker->load();
        *blocker = !was;
        zoom_to(2.5);
        keys->press('r');
        const int polls = keys->polls;
        tick();
        // The poll count must stand still. An unchanged zoom alone would not show whether the keys
        // were queried and the answer ignored.
        EXPECT_EQ(keys->polls, polls);
        EXPECT_EQ(h.state.inputs.zoom.load()->soft_zoom_val, 2.5);
        // Let go while keys are still blocked, because the next tick reads them again and a held
        // 'r' would reset the zoom.
        keys->release('r');
        *blocker = was;
        const int before = plot_toggles;
        tick();
        EXPECT_EQ(plot_toggles, before + 1);
    }

    // A failing key query costs the keys of that frame only.
    keys->fail = true;
    switches({Effect::Pointer});
    // tick() itself checks that the frame completed, and the arrow shows that the dispatch still
    // ran after the failed query.
    EXPECT_EQ(tick(), (std::vector<std::string>{"arrow 0"}));
}

TEST_F(Stages, BuiltInDrawingsShowAtTheFingertipOnTheOutput) {
    // With no replacement set, the stage uses its own drawing code, so the result has to be
    // checked in the output pixels.
    h.services.gesture_effects = nullptr;
    h.state.inputs.sprites.update([](auto& s) {
        s.flame_frames = std::make_shared<const render::ImageList>(
            render::ImageList{cv::Mat(120, 70, CV_8UC4, cv::Scalar(0, 0, 255, 255))});
    });
    track({{{200, 250, 30}}});
    // One frame without effects comes first, as the background to compare the flame frame with.
    switches({});
    tick();
    switches({Effect::Flame});
    tick();
    std::vector<cv::Mat> frames;
    {
        // The list is copied under the camera's mutex, and the comparison then works on the copy
        // without holding the lock.
        std::lock_guard lock(h.vcam->m);
        frames = h.vcam->frames;
    }
    ASSERT_GE(frames.size(), 2u);
    cv::Mat d;
    cv::absdiff(frames[frames.size() - 2], frames.back(), d);
    cv::cvtColor(d, d, cv::COLOR_BGR2GRAY);
    const cv::Rect r = cv::boundingRect(d > 8);
    // The intersection equals r only if r lies wholly inside the allowed area: x 160 to 239 around
    // the fingertip's 200, and y 120 to 250, ending at its height.
    EXPECT_TRUE((cv::Rect(160, 120, 80, 131) & r) == r) << r << ": above the fingertip";
    // Needed as well, because an empty rectangle would pass the check above. The sprite is 70 x
    // 120 = 8400 px, so more than 6000 means most of it was drawn.
    EXPECT_GT(r.area(), 60 * 100);
}
