#include "render/render_harness.h"
#include "shell/engine_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace lumivane;

namespace {

template <typename Fn> bool wait_for(Fn done, int limit_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

} // namespace

// Start, the work pause, stop, and the outputs closed only once the thread has
// ended: the sequence the exit and the panel drive.
TEST(EngineController, StartsPausesAndStopsTheRenderThread) {
    render::RenderState state;
    state.inputs.sizes.publish({{64, 36}, {64, 36}});
    shell::EngineController engine(state, common::SystemClock::instance());
    std::vector<bool> matting;
    engine.set_matting_paused = [&](bool paused) { matting.push_back(paused); };

    // Before a start: no rate, and stopping or closing has nothing to wait for.
    EXPECT_FALSE(engine.current_fps());
    engine.start(nullptr, {});
    EXPECT_FALSE(engine.started());

    auto log = std::make_shared<test::VcamLog>();
    render::Services services;
    services.open_virtual_camera = [log](int w, int h, double) {
        log->add("open");
        return std::make_unique<test::RecordingVcam>(log, w, h);
    };
    engine.start(std::make_unique<test::FakeCamera>(64, 36), services);
    ASSERT_TRUE(engine.started());
    engine.start(std::make_unique<test::FakeCamera>(64, 36), services); // once only
    ASSERT_TRUE(wait_for([&] { return log->sends.load() > 2; }));
    EXPECT_TRUE(engine.current_fps());

    engine.pause_work();
    EXPECT_FALSE(state.render_pause_event.is_set());
    engine.resume_work();
    EXPECT_TRUE(state.render_pause_event.is_set());
    EXPECT_EQ(matting, (std::vector<bool>{true, false}));

    EXPECT_FALSE(engine.close_outputs()); // still running: nothing closed
    ASSERT_TRUE(engine.stop(2.0));
    EXPECT_FALSE(state.is_running.load());
    ASSERT_TRUE(engine.close_outputs());
    const auto events = log->take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "open");
    EXPECT_EQ(events.back(), "close");
}

// The read-out counts frames delivered: a render thread stuck in one tick (a
// camera read here, a filter script in use) reads as a stall, not as the rate
// of the last frames before it.
TEST(EngineController, TheFrameRateOfAStalledRenderThreadFalls) {
    render::RenderState state;
    state.inputs.sizes.publish({{64, 36}, {64, 36}});
    shell::EngineController engine(state, common::SystemClock::instance());
    auto log = std::make_shared<test::VcamLog>();
    render::Services services;
    services.open_virtual_camera = [log](int w, int h, double) {
        return std::make_unique<test::RecordingVcam>(log, w, h);
    };
    std::atomic<bool> stall{false}, stalled{false};
    auto camera = std::make_unique<test::FakeCamera>(64, 36);
    camera->read_hook = [&] {
        while (stall.load()) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    engine.start(std::move(camera), services);
    ASSERT_TRUE(wait_for([&] { return engine.current_fps().value_or(0) > 5.0; }));

    stall = true;
    ASSERT_TRUE(wait_for([&] { return stalled.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT(engine.current_fps().value_or(99), 1.0);

    stall = false;
    EXPECT_TRUE(wait_for([&] { return engine.current_fps().value_or(0) > 5.0; }));
    ASSERT_TRUE(engine.stop(2.0));
}
