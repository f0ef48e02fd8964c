// The composition through the real loop: frames read from a test camera,
// composed, finished and sent to a recording virtual camera. Each scenario
// also writes its frames as PNGs for a person to look at.
#include "render_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

using lumivane::common::Effect;

using namespace lumivane;
using render::FreezeMode;
using test::RenderHarness;

namespace {

constexpr int W = 320;
constexpr int H = 180;

// A moving striped "person" in an ellipse over a plain room; the mask is the
// ellipse. `t` moves the stripes so that live and frozen pictures differ.
void set_scene(test::FakeCamera& cam, int t) {
    cam.frame_ = cv::Mat(H, W, CV_8UC3, cv::Scalar(90, 110, 130));
    cv::rectangle(cam.frame_, {20, 20}, {90, 160}, cv::Scalar(40, 160, 60), -1); // a plant
    cv::Mat person(H, W, CV_8UC3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            person.at<cv::Vec3b>(y, x) =
                ((x + 5 * t) / 12) % 2 ? cv::Vec3b(30, 60, 230) : cv::Vec3b(230, 230, 230);
    cam.mask_ = cv::Mat::zeros(H, W, CV_8UC1);
    cv::ellipse(cam.mask_, {W / 2 + 2, H / 2}, {50, 80}, 0, 0, 360, cv::Scalar(255), -1);
    person.copyTo(cam.frame_, cam.mask_);
}

cv::Mat backdrop() {
    cv::Mat b(H, W, CV_8UC3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b.at<cv::Vec3b>(y, x) = cv::Vec3b(200, 120 + y / 3, 40 + x / 4);
    cv::putText(b, "BACKDROP", {10, 30}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(255, 255, 255),
                2);
    return b;
}

struct Scenario : ::testing::Test {
    RenderHarness h{W, H};
    int t = 0;

    void SetUp() override {
        h.camera.read_hook = [this] { set_scene(h.camera, t); };
        set_scene(h.camera, 0);
    }
    // One tick; returns the frame sent to the virtual camera.
    cv::Mat tick() {
        ++t;
        {
            std::lock_guard lock(h.vcam->m);
            h.vcam->frames.clear();
        }
        h.tick();
        std::lock_guard lock(h.vcam->m);
        return h.vcam->frames.empty() ? cv::Mat() : h.vcam->frames.back();
    }
    void save(const std::string& folder, int i, const cv::Mat& frame) {
        if (frame.empty())
            return;
        char name[32];
        std::snprintf(name, sizeof name, "%03d.png", i);
        cv::imwrite((test::artifact_dir("composition/" + folder) / name).string(), frame);
    }
    // The camera frame as the intake hands it on: the mask sits 2 px left.
    cv::Mat camera_mask() const {
        cv::Mat m = cv::Mat::zeros(H, W, CV_8UC1);
        h.camera.mask_.colRange(2, W).copyTo(m.colRange(0, W - 2));
        return m;
    }
};

TEST_F(Scenario, LiveOverStaticBackground) {
    h.state.inputs.subject.update([](auto& g) {
        g.body_bright = 1.0;
    }); // neutral subject grade: the subject comes through exactly
    const cv::Mat back = backdrop();
    h.state.backimage.store(back);
    for (int i = 0; i < 6; ++i) {
        const cv::Mat out = tick();
        ASSERT_FALSE(out.empty());
        save("static", i, out);
        const cv::Mat mask = camera_mask();
        cv::Mat expected = back.clone();
        h.camera.frame_.copyTo(expected, mask);
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0) << "frame " << i;
    }
    EXPECT_EQ(h.ctx().composition.background.live_builds(), 1) << "static background built once";
}

TEST_F(Scenario, LiveOverBlurredCamera) {
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Blur, true); });
    h.state.inputs.background.update([](auto& g) { g.blur_val = 30; });
    cv::Mat out;
    for (int i = 0; i < 4; ++i)
        save("blur", i, out = tick());
    ASSERT_FALSE(out.empty());
    // Outside the person the room is blurred: the plant's sharp edge is gone.
    const int edge_jump = std::abs(out.at<cv::Vec3b>(90, 88)[1] - out.at<cv::Vec3b>(90, 93)[1]);
    EXPECT_LT(edge_jump, 60);
    EXPECT_EQ(h.ctx().composition.background.live_builds(), 4) << "a camera background follows";
}

TEST_F(Scenario, FreezeFlowAndFadeBackToLive) {
    h.state.inputs.subject.update([](auto& g) { g.body_bright = 1.0; });
    h.state.backimage.store(backdrop());
    int i = 0;
    save("flow", i++, tick());
    h.state.freeze.press_flow(h.clock.peek());
    const cv::Mat first_frozen = tick();
    save("flow", i++, first_frozen);
    EXPECT_EQ(h.state.freeze.current_mode.load(), FreezeMode::FadingIn);
    for (int k = 0; k < 50; ++k)
        save("flow", i++, tick());
    EXPECT_EQ(h.state.freeze.intro_step, 45);

    h.state.freeze.press_flow(h.clock.peek());
    const double fade_start = h.clock.peek();
    int fade_frames = 0;
    while (h.state.freeze.current_mode.load() == FreezeMode::FadingOut && fade_frames < 30) {
        save("flow", i++, tick());
        ++fade_frames;
    }
    EXPECT_EQ(h.state.freeze.current_mode.load(), FreezeMode::Live);
    EXPECT_GE(h.clock.peek() - fade_start, 0.25);
    EXPECT_LE(fade_frames, 9) << "about 0.25 s at 30 frames a second";
    EXPECT_GE(fade_frames, 7);
    for (int k = 0; k < 3; ++k)
        save("flow", i++, tick());
}

TEST_F(Scenario, HardFreezeKeepsTheCapturedPicture) {
    h.state.inputs.subject.update([](auto& g) { g.body_bright = 1.0; });
    h.state.backimage.store(backdrop());
    tick();
    h.state.freeze.press_freeze();
    const cv::Mat still = tick();
    for (int k = 0; k < 5; ++k) {
        const cv::Mat out = tick();
        save("freeze", k, out);
        EXPECT_EQ(cv::norm(out, still, cv::NORM_INF), 0) << "the camera moves, the picture not";
    }
    h.state.freeze.press_freeze();
    EXPECT_NE(cv::norm(tick(), still, cv::NORM_INF), 0) << "FREEZE again: live at once";
}

TEST_F(Scenario, FreezeAndFadeOverTheMovingRoom) {
    // A camera background with something moving in the room: the freeze must
    // hold the room as captured, and the fade must end on the live room.
    h.state.inputs.subject.update([](auto& g) { g.body_bright = 1.0; });
    h.camera.read_hook = [this] {
        set_scene(h.camera, t);
        cv::rectangle(h.camera.frame_, cv::Rect(240, (6 * t) % 140, 50, 40),
                      cv::Scalar(200, 80, 20), -1);
    };
    int i = 0;
    const cv::Mat live1 = tick();
    const cv::Mat live2 = tick();
    EXPECT_GT(cv::norm(live1, live2, cv::NORM_INF), 0) << "the room moves";
    save("room", i++, live2);

    h.state.freeze.press_freeze();
    const cv::Mat still = tick();
    for (int k = 0; k < 4; ++k) {
        const cv::Mat out = tick();
        save("room", i++, out);
        EXPECT_EQ(cv::norm(out, still, cv::NORM_INF), 0) << "frozen room, frame " << k;
    }
    // A setting changed during the freeze rebuilds the frozen room from the
    // captured frame, not from the camera's current one.
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Blur, true); });
    h.state.inputs.background.update([](auto& g) { g.blur_val = 30; });
    save("room", i++, tick());
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Blur, false); });
    EXPECT_EQ(cv::norm(tick(), still, cv::NORM_INF), 0) << "rebuilt from the camera";

    h.state.freeze.press_flow(h.clock.peek()); // flow from the hard freeze: a new capture
    const cv::Mat flow_start = tick();
    EXPECT_GT(cv::norm(flow_start, still, cv::NORM_INF), 0);
    for (int k = 0; k < 20; ++k)
        save("room", i++, tick());
    h.state.freeze.press_flow(h.clock.peek());
    cv::Mat out;
    for (int k = 0; k < 30 && h.state.freeze.current_mode.load() != FreezeMode::Live; ++k)
        save("room", i++, out = tick());
    ASSERT_EQ(h.state.freeze.current_mode.load(), FreezeMode::Live);
    // The last fade frame is the live subject over the live room: with a
    // camera background and a hard-edged mask, the camera frame itself.
    EXPECT_EQ(cv::norm(out, h.camera.frame_, cv::NORM_INF), 0);
    save("room", i++, tick());
}

TEST_F(Scenario, HoldShowsTheBackgroundAlone) {
    const cv::Mat back = backdrop();
    h.state.backimage.store(back);
    h.state.inputs.composition.update([](auto& g) { g.hold_background = true; });
    for (int i = 0; i < 3; ++i) {
        const cv::Mat out = tick();
        save("hold", i, out);
        EXPECT_EQ(cv::norm(out, back, cv::NORM_INF), 0);
    }
}

TEST_F(Scenario, MirrorAndBypass) {
    h.camera.read_hook = nullptr; // a still camera, so frames of two ticks compare
    h.state.backimage.store(backdrop());
    h.state.inputs.finishing.update([](auto& g) { g.is_mirrored = true; });
    const cv::Mat mirrored = tick();
    save("mirror", 0, mirrored);
    h.state.inputs.finishing.update([](auto& g) { g.is_mirrored = false; });
    const cv::Mat plain = tick();
    cv::Mat flipped;
    cv::flip(plain, flipped, 1);
    EXPECT_EQ(cv::norm(mirrored, flipped, cv::NORM_INF), 0);

    h.state.inputs.finishing.update([](auto& g) { g.bypass_all_active = true; });
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Vhs, true); });
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Fullpix, true); });
    const cv::Mat bypass = tick();
    save("bypass", 0, bypass);
    EXPECT_EQ(cv::norm(bypass, h.camera.frame_, cv::NORM_INF), 0)
        << "the camera frame, without pixelation or VHS";
    h.state.inputs.finishing.update([](auto& g) { g.is_mirrored = true; });
    const cv::Mat both = tick();
    save("bypass", 1, both);
    cv::flip(h.camera.frame_, flipped, 1);
    EXPECT_EQ(cv::norm(both, flipped, cv::NORM_INF), 0);
}

TEST_F(Scenario, SnapshotTakenOnceAndUsedAtOnce) {
    h.camera.read_hook = nullptr;
    h.services.prompt_save_snapshot = [] {};
    h.ctx().services.prompt_save_snapshot = [] {};
    h.state.inputs.background.update([](auto& g) { g.bg_blend_val = 1.0; });
    h.state.snapshot_start_time = h.clock.peek();
    h.state.snapshot_mode = true;
    std::shared_ptr<const cv::Mat> taken;
    int ticks = 0;
    while (!taken && ticks++ < 400) {
        tick();
        taken = h.state.backimage.load();
    }
    ASSERT_TRUE(taken);
    EXPECT_NEAR(h.clock.peek() - h.state.snapshot_start_time, 6.0, 0.05);
    EXPECT_EQ(h.posted.size(), 1u) << "one save prompt although two stages check";
    for (int k = 0; k < 5; ++k)
        tick();
    EXPECT_EQ(h.state.backimage.load(), taken);
    EXPECT_EQ(h.posted.size(), 1u);
}

TEST_F(Scenario, CubicSplitThroughTheEffects) {
    h.camera.read_hook = nullptr;
    h.state.backimage.store(backdrop());
    const cv::Mat plain = tick();
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Cubic, true); });
    EXPECT_EQ(cv::norm(tick(), plain, cv::NORM_INF), 0) << "gap 0 leaves the picture alone";
    h.state.inputs.subject.update([](auto& g) { g.gap_width = 12; });
    const cv::Mat split = tick();
    save("cubic", 0, split);
    EXPECT_GT(cv::norm(split, plain, cv::NORM_INF), 0);
    // The frozen and fade-out paths split too, every tick, without an error.
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::BlurSubj, true); });
    h.state.freeze.press_flow(h.clock.peek());
    for (int k = 0; k < 5; ++k)
        ASSERT_FALSE(tick().empty());
    h.state.freeze.press_flow(h.clock.peek());
    for (int k = 0; k < 10; ++k)
        save("cubic", 1 + k, tick());
    EXPECT_EQ(h.state.freeze.current_mode.load(), FreezeMode::Live);
}

} // namespace
