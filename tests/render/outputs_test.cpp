#include "render_harness.h"

#include "render/outputs.h"
#include "test_support.h"

#include <opencv2/imgcodecs.hpp>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

using lumivane::common::Effect;

using namespace lumivane;
using render::TickEnd;
using test::RenderHarness;
using Events = std::vector<std::string>;

namespace {

struct FakeGl final : render::GlBackend {
    struct Window final : render::GlWindow {
        explicit Window(FakeGl& gl) : gl_(gl) {}
        void make_current() override { gl_.log.push_back("current"); }
        void set_swap_interval(int i) override {
            gl_.log.push_back("interval " + std::to_string(i));
        }
        void swap_buffers() override { gl_.log.push_back("swap"); }
        void resize(int w, int h) override {
            gl_.log.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
        }
        FakeGl& gl_;
    };
    bool init() override { return init_ok; }
    std::unique_ptr<render::GlWindow> create_hidden_window(int w, int h) override {
        log.push_back("create " + std::to_string(w) + "x" + std::to_string(h));
        if (!window_ok)
            return nullptr;
        return std::make_unique<Window>(*this);
    }
    void poll_events() override { ++polls; }
    unsigned build_mesh_program() override {
        log.push_back("program");
        if (!program_ok)
            throw std::runtime_error("syntax error");
        return 7;
    }
    bool init_ok = true, window_ok = true, program_ok = true;
    int polls = 0;
    std::vector<std::string> log;
};

struct FakeSpout final : platform::SpoutSender {
    explicit FakeSpout(std::vector<std::string>& log) : log_(log) {}
    void set_sender_name(const std::string& n) override { log_.push_back("name " + n); }
    void send_image(const std::uint8_t* px, int w, int h, unsigned fmt, bool invert,
                    unsigned fbo) override {
        first_pixel = {px[0], px[1], px[2]};
        log_.push_back("image " + std::to_string(w) + "x" + std::to_string(h) + " " +
                       std::to_string(fmt) + (invert ? " inv" : "") + " " + std::to_string(fbo));
    }
    std::vector<std::string>& log_;
    std::array<int, 3> first_pixel{};
};

// The loop sending to a recording sender, on a fake GL.
struct SpoutRig {
    SpoutRig() {
        h.services.gl = &gl;
        h.services.create_spout_sender = [this] {
            auto s = std::make_unique<FakeSpout>(spout);
            sender = s.get();
            return s;
        };
        h.state.inputs.outputs.update([](auto& g) { g.broadcast_mode = "Spout"; });
    }
    // A 64 x 36 scene read-back whose last column the mirror brings to the left.
    static cv::Mat scene() {
        cv::Mat scene(36, 64, CV_8UC4, cv::Scalar(1, 2, 3, 255));
        scene.col(63).setTo(cv::Scalar(7, 8, 9, 255));
        return scene;
    }
    RenderHarness h{64, 36};
    FakeGl gl;
    std::vector<std::string> spout;
    FakeSpout* sender = nullptr;
};

} // namespace

TEST(RenderOutputs, FirstTickOpensTheVirtualCameraAtTheOutputSize) {
    RenderHarness h(64, 36);
    h.state.inputs.sizes.update([](auto& s) { s.out = {48, 28}; });
    testing::internal::CaptureStdout();
    h.run(2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.vcam->take(), (Events{"open 48x28@30", "send 48x28", "send 48x28"}));
    EXPECT_NE(out.find("SUCCESS: Virtual Camera Started -> /dev/video-test"), std::string::npos);
    EXPECT_EQ(h.ctx().outputs.active_broadcast_mode, "Virtual Cam");
}

TEST(RenderOutputs, NoDeviceMeansNoOutputUntilTheModeChanges) {
    RenderHarness h;
    h.vcam_available = false;
    testing::internal::CaptureStdout();
    h.run(3);
    h.vcam_available = true;
    h.tick(); // not retried while the mode stays
    EXPECT_TRUE(h.vcam->take().empty());
    h.state.inputs.outputs.update([](auto& g) { g.broadcast_mode = "Spout"; });
    h.tick(); // Spout is not available: the output stays on (or goes back to) the virtual camera
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.vcam->take(), (Events{"open 64x36@30", "send 64x36"}));
    EXPECT_NE(out.find("Spout initialization error: Spout is not available on Linux"),
              std::string::npos);
    EXPECT_NE(out.find("no virtual camera device"), std::string::npos);
}

TEST(RenderOutputs, SwitchToSpoutAndBack) {
    RenderHarness h(64, 36);
    FakeGl gl;
    std::vector<std::string> spout;
    h.services.gl = &gl;
    h.services.create_spout_sender = [&] { return std::make_unique<FakeSpout>(spout); };
    testing::internal::CaptureStdout();
    h.tick();
    EXPECT_EQ(h.vcam->take(), (Events{"open 64x36@30", "send 64x36"}));
    EXPECT_TRUE(gl.log.empty()); // the virtual camera needs no GL context

    h.state.inputs.outputs.update([](auto& g) { g.broadcast_mode = "Spout"; });
    h.tick();
    // The hidden window is made before the switch, so the sender exists this tick.
    EXPECT_EQ(gl.log, (Events{"create 64x36", "current", "interval 0", "program", "current",
                              "current", "swap"}));
    EXPECT_EQ(h.vcam->take(), (Events{"close"}));
    EXPECT_EQ(spout, (Events{"name Lumivane", "image 64x36 32992 0"})); // GL_BGR
    EXPECT_EQ(h.ctx().outputs.mesh_shader_program, 7u);
    EXPECT_EQ(gl.polls, 1);

    h.state.inputs.outputs.update([](auto& g) { g.broadcast_mode = "Virtual Cam"; });
    h.tick();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.vcam->take(), (Events{"open 64x36@30", "send 64x36"}));
    EXPECT_EQ(h.ctx().outputs.spout_sender, nullptr);
    EXPECT_NE(h.ctx().outputs.hidden_gl_window, nullptr); // kept for the run
    EXPECT_NE(out.find("SUCCESS: Spout Sender initialized."), std::string::npos);
    EXPECT_NE(out.find(">>> SUCCESS: Hybrid GLSL Compositor Compiled!"), std::string::npos);
}

TEST(RenderOutputs, MissingWindowIsRetriedEveryTickAndReported) {
    RenderHarness h;
    FakeGl gl;
    gl.window_ok = false;
    h.services.gl = &gl;
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, true); });
    testing::internal::CaptureStdout();
    h.clock.take_sleeps();
    h.run(2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(gl.log.begin(), gl.log.end(), "create 64x36"), 2);
    const auto sleeps = h.clock.take_sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.1), 2); // each retry waits 0.1 s
    EXPECT_NE(out.find(">>> ERROR: GLFW failed to create hidden window."), std::string::npos);
    EXPECT_NE(out.find("Shader Compilation Failed: "), std::string::npos);
    EXPECT_EQ(gl.polls, 0);
}

TEST(RenderOutputs, FailedProgramIsNotRetriedOnceTheWindowExists) {
    RenderHarness h;
    FakeGl gl;
    gl.program_ok = false;
    h.services.gl = &gl;
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, true); });
    testing::internal::CaptureStdout();
    h.run(3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(gl.log.begin(), gl.log.end(), "program"), 1);
    EXPECT_NE(out.find("Shader Compilation Failed: syntax error"), std::string::npos);
    EXPECT_FALSE(h.ctx().outputs.mesh_shader_program.has_value());
    EXPECT_EQ(gl.polls, 3); // polled every tick while no viewport thread runs
    h.state.viewport_thread_active = true;
    h.state.inputs.outputs.update([](auto& g) { g.live_window_flag = true; });
    h.tick();
    EXPECT_EQ(gl.polls, 3);
}

// A camera switch asks for a reset: the virtual camera is closed on the render
// thread and reopened at the new output size; frames of another size are scaled.
TEST(RenderOutputs, ResetReopensAtTheNewSize) {
    RenderHarness h(64, 36);
    FakeGl gl;
    h.services.gl = &gl;
    h.tick();
    h.vcam->take();
    h.state.inputs.sizes.publish({{32, 18}, {32, 18}});
    h.state.output_reset_requested = true;
    h.tick(); // the camera still delivers 64 x 36 this tick
    EXPECT_EQ(h.vcam->take(), (Events{"close", "open 32x18@30", "send 32x18"}));
    EXPECT_FALSE(h.state.output_reset_requested);
}

TEST(RenderOutputs, SwitchCard) {
    const cv::Mat card = render::make_switch_card(1280, 720);
    ASSERT_EQ(card.size(), cv::Size(1280, 720));
    cv::Mat lit;
    cv::inRange(card, cv::Scalar(1, 1, 1), cv::Scalar(255, 255, 255), lit);
    const cv::Rect box = cv::boundingRect(lit);
    // Centred text, one line, in the card colour.
    EXPECT_NEAR(box.x + box.width / 2.0, 640, 4);
    EXPECT_NEAR(box.y + box.height / 2.0, 360, 8);
    EXPECT_LT(box.height, 40);
    EXPECT_GT(box.width, 800);
    cv::Mat exact;
    cv::inRange(card, cv::Scalar(255, 180, 50), cv::Scalar(255, 180, 50), exact);
    EXPECT_GT(cv::countNonZero(exact), 500);

    RenderHarness h(64, 36);
    h.tick();
    h.vcam->take();
    h.clock.take_sleeps();
    const long long counted = h.ctx().loop.render_frame_count;
    const int reads = h.camera.reads;
    h.camera.switching = true;
    EXPECT_EQ(h.tick(), TickEnd::SwitchCard);
    EXPECT_EQ(h.clock.take_sleeps(), std::vector<double>{0.1});
    EXPECT_EQ(h.vcam->take(), (Events{"send 64x36"}));
    EXPECT_EQ(h.camera.reads, reads);
    EXPECT_EQ(h.ctx().loop.render_frame_count, counted);
    cv::imwrite((test::artifact_dir("render") / "switch_card.png").string(), card);
}

TEST(RenderOutputs, ViewportGetsEverySecondCompletedFrame) {
    RenderHarness h;
    int starts = 0;
    h.services.start_viewport_thread = [&] { ++starts; };
    h.tick(); // count 0 -> 1
    h.state.inputs.outputs.update([](auto& g) { g.live_window_flag = true; });
    h.tick(); // odd count: nothing yet
    EXPECT_FALSE(h.state.viewport_thread_active);
    EXPECT_EQ(h.state.viewport_frame.load(), nullptr);
    h.tick(); // even: starts the viewport thread with a copy
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(h.state.viewport_thread_active);
    EXPECT_TRUE(h.state.live_window_active);
    auto first = h.state.viewport_frame.load();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size(), cv::Size(64, 36));
    h.tick();
    EXPECT_EQ(h.state.viewport_frame.load(), first); // odd: untouched
    h.tick();
    EXPECT_NE(h.state.viewport_frame.load(), first); // refilled; the shown one is never rewritten
    EXPECT_EQ(starts, 1);
    h.state.inputs.outputs.update([](auto& g) { g.live_window_flag = false; });
    h.tick();
    EXPECT_FALSE(h.state.viewport_thread_active);
}

// A window that closes itself clears the switch while a tick that read it as
// on is still running: that tick must not open a new window.
TEST(RenderOutputs, ATickWithAStaleSwitchOpensNoWindow) {
    RenderHarness h;
    int starts = 0;
    h.services.start_viewport_thread = [&] { ++starts; };
    auto open = h.services.open_virtual_camera;
    h.services.open_virtual_camera = [&h, open](int w, int ht, double fps) {
        // Mid-tick, after the inputs were taken: the window's close.
        h.state.inputs.outputs.update([](auto& g) { g.live_window_flag = false; });
        return open(w, ht, fps);
    };
    h.state.inputs.outputs.update([](auto& g) { g.live_window_flag = true; });
    h.tick();
    h.tick();
    h.tick();
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(h.state.viewport_thread_active);
    EXPECT_FALSE(h.state.live_window_active);
}

// N ticks of the real loop into the recording sink: every completed tick is
// counted there, and the kept picture is the camera's frame.
TEST(RenderOutputs, HarnessTicksIntoTheSink) {
    test::TempDir dir;
    RenderHarness h(64, 36);
    h.use_sink(dir.path().string());
    h.state.inputs.subject.update(
        [](auto& g) { g.body_bright = 1.0; }); // neutral subject: the output is the camera picture
    testing::internal::CaptureStdout();
    const auto ends = h.run(45);
    h.state.is_running = false;
    h.tick();
    render::close_outputs(h.ctx());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(ends.begin(), ends.end(), TickEnd::Completed), 45);
    EXPECT_NE(out.find("SUCCESS: Virtual Camera Started -> sink:"), std::string::npos) << out;

    std::ifstream f(dir.path() / "frames.txt");
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(text.find("frames=45\nwidth=64\nheight=36\n"), std::string::npos) << text;
    EXPECT_NE(text.find("closed=1"), std::string::npos);
    const cv::Mat png = cv::imread((dir.path() / "frame_000031.png").string());
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(cv::norm(png, h.camera.frame_, cv::NORM_INF), 0.0);
}

// While a 3D scene shows, the sender gets its BGRA read-back (mirrored like the
// output) and the virtual camera side is untouched; without it, `final` as BGR.
TEST(RenderOutputs, SpoutGetsTheSceneReadBackWhileASceneShows) {
    SpoutRig rig;
    auto& [h, gl, spout, sender] = rig;
    testing::internal::CaptureStdout();
    h.tick();
    h.ctx().outputs.custom_scene_frame = SpoutRig::scene();
    h.state.inputs.outputs.update([](auto& g) { g.render_3d_scene = true; });
    h.state.inputs.finishing.update([](auto& g) { g.is_mirrored = true; });
    h.tick();
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->first_pixel, (std::array<int, 3>{7, 8, 9}));
    h.state.inputs.outputs.update([](auto& g) { g.render_3d_scene = false; });
    h.tick();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(spout, (Events{"name Lumivane", "image 64x36 32992 0", "image 64x36 32993 0",
                             "image 64x36 32992 0"})); // GL_BGR, GL_BGRA, GL_BGR
    EXPECT_EQ(h.vcam->sends, 0);
}

// The mirrored read-back goes out the same way on every tick: the read-back
// itself is never flipped.
TEST(RenderOutputs, MirroredSceneReadBackIsTheSameOnEveryTick) {
    SpoutRig rig;
    auto& [h, gl, spout, sender] = rig;
    h.state.inputs.outputs.update([](auto& g) { g.render_3d_scene = true; });
    h.state.inputs.finishing.update([](auto& g) { g.is_mirrored = true; });
    const cv::Mat scene = SpoutRig::scene();
    const cv::Mat kept = scene.clone();
    h.ctx().outputs.custom_scene_frame = scene;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        h.tick();
        ASSERT_NE(sender, nullptr);
        EXPECT_EQ(sender->first_pixel, (std::array<int, 3>{7, 8, 9})) << "tick " << i;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cv::norm(scene, kept, cv::NORM_INF), 0.0);
}

// Until a viewport can be started, the "LIVE Window" switch does no work: no
// frame copies, and the hidden GL window is still polled on every tick.
TEST(RenderOutputs, LiveWindowWithoutAViewportDoesNothing) {
    RenderHarness h;
    FakeGl gl;
    h.services.gl = &gl;
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, true); });
    h.state.inputs.outputs.update([](auto& g) { g.live_window_flag = true; });
    testing::internal::CaptureStdout();
    h.run(4);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.state.viewport_frame.load(), nullptr);
    EXPECT_FALSE(h.state.viewport_thread_active);
    EXPECT_FALSE(h.state.live_window_active);
    EXPECT_EQ(gl.polls, 4);
}
