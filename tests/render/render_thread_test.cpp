#include "render_harness.h"

#include "common/event.h"
#include "render/render_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

using namespace lumivane;

// The real loop on its own thread and the real clock, while the main thread
// changes what the panel would change; the virtual camera closes only after
// the loop has ended.
TEST(RenderThread, RunsPacedAndClosesTheOutputAfterStopping) {
    render::RenderState state;
    state.inputs.sizes.publish({{64, 36}, {64, 36}});
    test::FakeCamera camera(64, 36);
    auto log = std::make_shared<test::VcamLog>();
    render::Services services;
    services.open_virtual_camera = [log](int w, int h, double) {
        log->add("open");
        return std::make_unique<test::RecordingVcam>(log, w, h);
    };
    std::atomic<int> viewport_starts{0};
    services.start_viewport_thread = [&] { ++viewport_starts; };
    std::atomic<int> logged{0};
    services.log_telemetry_cycle = [&](const std::string&, double) { ++logged; };

    render::RenderThread thread(state, camera, common::SystemClock::instance(), services);
    const auto t0 = std::chrono::steady_clock::now();
    thread.start();
    state.inputs.outputs.update([](auto& g) { g.live_window_flag = true; });
    for (int i = 0; i < 20; ++i) {
        state.inputs.colour.update([&](auto& g) {
            g.cam_gamma = (i % 2) ? 1.5 : 1.0;
            g.cam_hue = (i % 3) ? 4.0 : 0.0;
        });
        if (i == 8)
            state.render_pause_event.clear();
        if (i == 10)
            state.render_pause_event.set();
        if (auto f = state.viewport_frame.load())
            EXPECT_EQ(f->size(), cv::Size(64, 36));
        (void)state.current_fps.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(thread.stop());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(thread.running());
    auto events = log->take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "open");
    EXPECT_NE(events.back(), "close"); // stopping the loop leaves the output open
    const int sends = log->sends;
    ASSERT_TRUE(thread.close_outputs());
    EXPECT_EQ(log->take(), std::vector<std::string>{"close"});
    EXPECT_EQ(log->sends, sends);
    EXPECT_LE(log->sends, static_cast<int>(seconds * 30) + 2);
    EXPECT_GT(log->sends, 5);
    EXPECT_EQ(viewport_starts, 1);
    EXPECT_GT(logged, 5);
}

// The outputs are not closed under a running loop.
TEST(RenderThread, OutputsCloseOnlyAfterTheLoopEnded) {
    render::RenderState state;
    state.inputs.sizes.publish({{32, 18}, {32, 18}});
    test::FakeCamera camera(32, 18);
    auto log = std::make_shared<test::VcamLog>();
    render::Services services;
    services.open_virtual_camera = [log](int w, int h, double) {
        return std::make_unique<test::RecordingVcam>(log, w, h);
    };
    render::RenderThread thread(state, camera, common::SystemClock::instance(), services);
    thread.start();
    while (log->sends == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(thread.close_outputs());
    EXPECT_TRUE(thread.running());
    ASSERT_TRUE(thread.stop(2.0));
    EXPECT_TRUE(thread.close_outputs());
    EXPECT_EQ(log->take().back(), "close");
}

// A stage that fails on every tick, on the real clock: one "Pipeline error: "
// line a second with the count of the ones held back, and the ticks still
// keep to 30 a second instead of spinning.
TEST(RenderThread, FailingStageStaysPacedAndQuiet) {
    render::RenderState state;
    state.inputs.sizes.publish({{32, 18}, {32, 18}});
    // No balance tables: the colour stage throws every tick.
    state.inputs.colour.update([](auto& g) { g.software_wb = 20; });
    test::FakeCamera camera(32, 18);
    render::Services services;
    render::RenderThread thread(state, camera, common::SystemClock::instance(), services);
    testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    thread.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    ASSERT_TRUE(thread.stop());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string out = testing::internal::GetCapturedStdout();

    int lines = 0;
    for (size_t pos = 0; (pos = out.find("Pipeline error: ", pos)) != std::string::npos; ++pos)
        ++lines;
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, static_cast<int>(seconds) + 1) << out;
    EXPECT_NE(out.find("Pipeline error: white balance tables are missing (repeated "),
              std::string::npos)
        << out;
    EXPECT_LE(camera.reads, static_cast<int>(seconds * 30) + 2);
    EXPECT_GT(camera.reads, 10);
    EXPECT_EQ(state.current_fps, 0.0); // nothing completed
    std::cout << out << camera.reads << " ticks in " << seconds << " s\n";
}

// The main thread moves the working and output size, the pan and the
// background placement while the loop runs: every tick sees each pair as one
// value, in what it takes and in the frames it sends.
TEST(RenderThread, EveryTickSeesWholePairs) {
    test::RenderHarness h(64, 36);
    auto& ctx = h.ctx(); // made here, read by the loop's thread only
    std::atomic<int> ticks{0}, torn{0};
    h.camera.read_hook = [&] {
        const render::TickInputs& in = ctx.in;
        const cv::Size work = in.sizes->work, out = in.sizes->out;
        const cv::Point pan = in.zoom->pan;
        const auto& bg = *in.background;
        if (work.height != work.width * 9 / 16 || out != work || pan.y != 2 * pan.x ||
            bg.bg_pan.y != -bg.bg_pan.x || bg.bg_scale.y != 2 * bg.bg_scale.x)
            ++torn;
        ++ticks;
    };
    auto publish = [&](int i) {
        const int w = 32 + 16 * (i % 5);
        h.state.inputs.sizes.publish({{w, w * 9 / 16}, {w, w * 9 / 16}});
        h.state.inputs.zoom.update([&](auto& z) { z.pan = {i, 2 * i}; });
        h.state.inputs.background.update([&](auto& b) {
            b.bg_pan = {i, -i};
            b.bg_scale = {1.0 + i % 7, 2.0 * (1 + i % 7)};
        });
    };
    publish(0); // the defaults are no such pairs
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop)
            h.tick();
    });
    for (int i = 1; ticks < 300 || i < 3000; ++i) {
        publish(i);
        if (i % 64 == 0)
            std::this_thread::yield();
    }
    stop = true;
    loop.join();
    EXPECT_EQ(torn, 0) << "of " << ticks << " ticks";
    int sent = 0;
    for (const std::string& e : h.vcam->take()) {
        int w = 0, hh = 0;
        if (std::sscanf(e.c_str(), "send %dx%d", &w, &hh) != 2)
            continue;
        ++sent;
        EXPECT_EQ(hh, w * 9 / 16) << e;
    }
    EXPECT_GT(sent, 0);
}

// A loop stuck in a stage at destruction: the destructor returns after its
// time limit, and the loop, once it goes on, still has its own context (the
// services it was given are alive until it ends).
TEST(RenderThread, DestroyedWhileStuckKeepsItsContextUntilTheLoopEnds) {
    render::RenderState state;
    state.inputs.sizes.publish({{32, 18}, {32, 18}});
    test::FakeCamera camera(32, 18);
    common::Event stuck, release;
    std::atomic<int> reads{0};
    camera.read_hook = [&] {
        if (++reads == 3) {
            stuck.set();
            release.wait_for(10.0);
        }
    };
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    render::Services services;
    services.log_telemetry_cycle = [alive = std::move(alive)](const std::string&, double) {};

    auto thread = std::make_unique<render::RenderThread>(state, camera,
                                                         common::SystemClock::instance(), services);
    services = {};
    thread->start();
    ASSERT_TRUE(stuck.wait_for(5.0));
    const auto t0 = std::chrono::steady_clock::now();
    thread.reset();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 3.0) << "the destructor waits at most its time limit";
    EXPECT_FALSE(watch.expired()) << "the stuck loop's context went away under it";

    release.set();
    for (int i = 0; i < 200 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired()) << "the loop ended and let its context go";
    EXPECT_EQ(reads, 3) << "the stopped loop reads no further frame";
}
