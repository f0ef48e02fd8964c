#include "render/render_harness.h"

#include "render/gl_context.h"
#include "render/render_thread.h"
#include "viewport/viewport_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using lumivane::common::Effect;

using namespace lumivane;

namespace {

bool wait_until(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

// The real window on GLFW and Mesa: the picture read back from it is the
// handed-over frame, first row at the top, not mirrored.
TEST(ViewportDisplay, ShowsTheFrameUnmirroredFirstRowAtTheTop) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    render::RenderState state;
    const cv::Size work(160, 90);
    state.inputs.sizes.publish({work, work});
    // Four quadrants of distinct colours.
    cv::Mat frame(work, CV_8UC3, cv::Scalar(0, 0, 255));
    frame(cv::Rect(80, 0, 80, 45)).setTo(cv::Scalar(0, 255, 0));
    frame(cv::Rect(0, 45, 80, 45)).setTo(cv::Scalar(255, 0, 0));
    frame(cv::Rect(80, 45, 80, 45)).setTo(cv::Scalar(255, 255, 255));
    state.viewport_frame.store(frame);
    state.viewport_thread_active = true;
    state.live_window_active = true;
    viewport::ViewportLink link;
    link.target_viewport_scale = 100; // read back at the frame's own size
    std::mutex m;
    cv::Mat shown;
    int draws = 0;
    viewport::ViewportHooks hooks;
    hooks.drawn = [&](viewport::ViewportSurface& s) {
        std::lock_guard lock(m);
        if (++draws >= 4) {
            shown = s.read_back();
            state.viewport_thread_active = false;
        }
    };
    std::atomic<int> closes{0};
    hooks.post = [&](int, std::function<void()>) { ++closes; };
    hooks.force_close_live_window = [] {};
    std::thread t([&] {
        viewport::ViewportWindow(state, link, common::SystemClock::instance(), hooks,
                                 viewport::make_glfw_surface())
            .run();
    });
    t.join();
    std::lock_guard lock(m);
    ASSERT_FALSE(shown.empty());
    if (shown.size() != work)
        GTEST_SKIP() << "the display gave a framebuffer of " << shown.size();
    // Away from the quadrant edges (linear filtering blends them).
    for (cv::Point p :
         {cv::Point(20, 10), cv::Point(140, 10), cv::Point(20, 80), cv::Point(140, 80)}) {
        const cv::Vec3b want = frame.at<cv::Vec3b>(p), got = shown.at<cv::Vec3b>(p);
        EXPECT_LE(cv::norm(cv::Vec3i(want) - cv::Vec3i(got), cv::NORM_INF), 2)
            << p << ": " << want << " vs " << got;
    }
    EXPECT_FALSE(state.viewport_thread_active);
}

// Opening and closing the real window again and again while the render loop
// runs, polls GLFW through its hidden window and hands frames over.
TEST(ViewportDisplay, OpensAndClosesWhileTheRenderLoopRuns) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    render::RenderState state;
    const cv::Size work(64, 36);
    state.inputs.sizes.publish({work, work});
    state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, true); }); // the hidden window
    test::FakeCamera camera(64, 36);
    auto log = std::make_shared<test::VcamLog>();
    viewport::ViewportLink link;
    std::atomic<int> force_closes{0};
    viewport::ViewportHooks hooks;
    hooks.post = [](int, std::function<void()> fn) { fn(); };
    hooks.force_close_live_window = [&] { ++force_closes; };
    auto controller = std::make_unique<viewport::ViewportController>(
        state, link, common::SystemClock::instance(), hooks,
        [] { return viewport::make_glfw_surface(); });
    render::Services services;
    services.open_virtual_camera = [log](int w, int h, double) {
        return std::make_unique<test::RecordingVcam>(log, w, h);
    };
    services.start_viewport_thread = [&] { controller->start(); };
    render::RenderThread thread(state, camera, common::SystemClock::instance(), services);
    testing::internal::CaptureStdout();
    thread.start();
    constexpr int kCycles = 20;
    for (int i = 0; i < kCycles; ++i) {
        state.inputs.outputs.update([](auto& o) { o.live_window_flag = true; });
        // Generous limits: under a loaded display server a window can take
        // seconds to open or close.
        ASSERT_TRUE(wait_until([&] { return state.live_window_active.load(); }, 60.0)) << i;
        // Alternate the window's own triggers, which also reset the switch,
        // and the switch, which is off already.
        if (i % 2) {
            link.target_viewport_scale = 0;
            ASSERT_TRUE(wait_until([&] { return force_closes.load() == (i + 1) / 2; }, 60.0)) << i;
        } else {
            state.inputs.outputs.update([](auto& o) { o.live_window_flag = false; });
            ASSERT_TRUE(wait_until([&] { return !state.live_window_active.load(); }, 60.0)) << i;
            EXPECT_EQ(force_closes.load(), i / 2) << i;
        }
        EXPECT_FALSE(state.inputs.outputs.load()->live_window_flag);
    }
    ASSERT_TRUE(thread.stop());
    controller.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Viewport"), std::string::npos) << out;
    EXPECT_EQ(force_closes, kCycles / 2) << "only the window's own closes reset the switch";
    EXPECT_FALSE(state.viewport_thread_active);
    thread.close_outputs();
}
