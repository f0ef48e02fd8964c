#include "render/render_harness.h"
#include "render/render_state.h"
#include "render/render_thread.h"
#include "viewport/viewport_presets.h"
#include "viewport/viewport_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace lumivane;
using viewport::kNoRequest;

TEST(ViewportPresets, SizesOfTheMenuAndTheOpening) {
    struct Case {
        cv::Size work;
        int percent;
        std::optional<cv::Size> expected;
    };
    const std::vector<Case> cases{
        {{1280, 720}, 50, cv::Size(640, 360)},   {{1280, 720}, 75, cv::Size(960, 540)},
        {{1280, 720}, 100, cv::Size(1280, 720)}, {{640, 480}, 50, cv::Size(320, 240)},
        {{640, 480}, 75, cv::Size(480, 360)},    {{640, 480}, 100, cv::Size(640, 480)},
        {{641, 481}, 50, cv::Size(320, 240)},    {{641, 481}, 75, cv::Size(480, 360)},
        {{1280, 720}, 0, std::nullopt},          {{1280, 720}, 60, std::nullopt},
        {{1280, 720}, kNoRequest, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(viewport::preset_size(c.percent, c.work), c.expected)
            << c.work << " at " << c.percent;
    std::vector<int> requests;
    for (const auto& e : viewport::kMenuEntries)
        requests.push_back(e.request);
    EXPECT_EQ(requests, (std::vector<int>{50, 75, 100, 0}));
    EXPECT_STREQ(viewport::kMenuEntries[3].text, "  Close Viewport");
}

namespace {

// Records what the viewport asks of its window; a named step can throw.
struct FakeSurface : viewport::ViewportSurface {
    struct Shared {
        std::vector<std::string> log;
        std::string fail_at;
        bool create_ok = true;
        bool close_button = false;
        cv::Size framebuffer{48, 27};
        int uploads = 0;
        int draws = 0;
        bool destroyed = false;
        std::function<void()> right_press;
        std::function<void(int)> each_pass; // after the pass's swap
    };
    explicit FakeSurface(std::shared_ptr<Shared> s) : s(std::move(s)) {}

    void step(const std::string& name) {
        s->log.push_back(name);
        if (s->fail_at == name)
            throw std::runtime_error("injected at " + name);
    }
    bool create(int w, int h, const std::string&) override {
        step("create " + std::to_string(w) + "x" + std::to_string(h));
        created = s->create_ok;
        return created;
    }
    void make_current() override { step("make_current"); }
    void set_aspect_ratio(int, int) override { step("aspect"); }
    void on_right_press(std::function<void()> fn) override {
        step("mouse");
        s->right_press = std::move(fn);
    }
    std::array<int, 4> frame_size() override {
        step("frame_size");
        return {0, 0, 0, 0};
    }
    void set_position(int x, int y) override {
        step("position " + std::to_string(x) + "," + std::to_string(y));
    }
    void set_dark_title_bar() override { step("dark"); }
    void set_swap_interval(int) override { step("swap_interval"); }
    void set_up_gl(cv::Size) override { step("gl"); }
    bool should_close() override { return s->close_button; }
    void set_should_close() override { s->close_button = true; }
    void set_size(cv::Size a) override {
        s->log.push_back("size " + std::to_string(a.width) + "x" + std::to_string(a.height));
    }
    cv::Size framebuffer_size() override { return s->framebuffer; }
    void draw(const cv::Mat* fresh, cv::Size) override {
        ++s->draws;
        if (fresh)
            ++s->uploads;
    }
    cv::Mat read_back() override { return {}; }
    void swap_and_poll() override {
        if (s->each_pass)
            s->each_pass(s->draws);
    }
    void destroy() override {
        if (created && !s->destroyed) {
            s->destroyed = true;
            s->log.push_back("destroy");
        }
    }
    std::shared_ptr<Shared> s;
    bool created = false;
};

// The render loop's side as it stands when it has just started a viewport.
struct ViewportFixture {
    ViewportFixture() {
        state.inputs.sizes.publish({{64, 36}, {64, 36}});
        state.inputs.outputs.update([](auto& o) { o.live_window_flag = true; });
        state.viewport_thread_active = true;
        state.live_window_active = true;
        state.viewport_frame.store(cv::Mat(36, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
        link.main_x = 100;
        link.main_y = 50;
        link.main_w = 400;
        hooks.post = [this](int ms, std::function<void()> fn) {
            posted.push_back({ms, std::move(fn)});
        };
        hooks.spawn_menu = [this] { ++menus; };
        hooks.focus_main = [] {};
        hooks.force_close_live_window = [this] { ++force_closes; };
    }
    // Runs one opening on this thread; a pass past `max_passes` switches it off.
    void run(int max_passes = 50) {
        auto prev = surface->each_pass;
        surface->each_pass = [this, prev, max_passes](int pass) {
            if (prev)
                prev(pass);
            if (pass >= max_passes) { // the switch off, as the render loop sees it
                state.inputs.outputs.update([](auto& o) { o.live_window_flag = false; });
                state.viewport_thread_active = false;
                state.live_window_active = false;
            }
        };
        viewport::ViewportWindow(state, link, clock, hooks, std::make_unique<FakeSurface>(surface))
            .run();
        for (auto& [ms, fn] : posted)
            fn();
        posted.clear();
    }
    // The state every closing trigger ends in; a window that closed itself
    // also resets the header's switch.
    void expect_closed(const std::string& why, int switch_resets = 1) {
        EXPECT_FALSE(state.inputs.outputs.load()->live_window_flag) << why;
        EXPECT_FALSE(state.live_window_active) << why;
        EXPECT_FALSE(state.viewport_thread_active) << why;
        EXPECT_EQ(force_closes, switch_resets) << why;
    }

    render::RenderState state;
    viewport::ViewportLink link;
    test::SteppingClock clock;
    viewport::ViewportHooks hooks;
    std::vector<std::pair<int, std::function<void()>>> posted;
    std::shared_ptr<FakeSurface::Shared> surface = std::make_shared<FakeSurface::Shared>();
    int menus = 0;
    int force_closes = 0;
};

} // namespace

TEST(ViewportWindow, OpensBesideTheMainWindowAndPacesItsPasses) {
    ViewportFixture f;
    const double t0 = f.clock.now();
    testing::internal::CaptureStdout();
    f.run(10);
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> opening(f.surface->log.begin(), f.surface->log.begin() + 10);
    // 75 % of 64 x 36; an unsized frame counts as 31 px of title and 1 px of border.
    EXPECT_EQ(opening,
              (std::vector<std::string>{"create 48x27", "make_current", "aspect", "make_current",
                                        "mouse", "frame_size", "position 516,81", "dark",
                                        "make_current", "swap_interval"}));
    EXPECT_EQ(f.surface->log[10], "gl");
    EXPECT_EQ(f.surface->log.back(), "destroy");
    EXPECT_EQ(f.surface->draws, 10);
    // 0.2 s of opening, then ten passes of 1/30 s.
    EXPECT_NEAR(f.clock.now() - t0, 0.2 + 10 / 30.0, 0.01);
    f.expect_closed("switch off", 0);
}

// Each handed-over frame is converted and uploaded once; the window goes on
// drawing the texture while none is new, and a frame of another size leaves
// the last picture.
TEST(ViewportWindow, TakesEachHandedOverFrameOnce) {
    ViewportFixture f;
    f.surface->each_pass = [&](int pass) {
        if (pass == 3)
            f.state.viewport_frame.store(cv::Mat(36, 64, CV_8UC3, cv::Scalar(9, 9, 9)));
        if (pass == 5)
            f.state.viewport_frame.store(cv::Mat(18, 32, CV_8UC3, cv::Scalar(9, 9, 9)));
        if (pass == 6) // minimised: nothing to draw into, the loop goes on
            f.surface->framebuffer = {0, 0};
    };
    f.run(12);
    EXPECT_EQ(f.surface->draws, 12);
    EXPECT_EQ(f.surface->uploads, 2);
    f.expect_closed("switch off", 0);
}

// Size requests are taken once; 0 closes; other values are dropped.
TEST(ViewportWindow, SizeRequestsAreTakenOnce) {
    ViewportFixture f;
    f.link.target_viewport_scale = 50;
    f.surface->each_pass = [&](int pass) {
        if (pass == 1) {
            EXPECT_EQ(f.link.target_viewport_scale, kNoRequest);
        }
        if (pass == 2)
            f.link.target_viewport_scale = 60;
        if (pass == 3)
            f.link.target_viewport_scale = 100;
    };
    f.run(6);
    std::vector<std::string> sizes;
    for (const auto& e : f.surface->log)
        if (e.rfind("size ", 0) == 0)
            sizes.push_back(e);
    EXPECT_EQ(sizes, (std::vector<std::string>{"size 32x18", "size 64x36"}));
    EXPECT_EQ(f.link.target_viewport_scale, kNoRequest);
}

// The switch, the close button, the menu's "Close Viewport" and a camera
// switch all end in the same closing steps, the window gone first.
TEST(ViewportWindow, EveryClosingTriggerEndsInTheSameState) {
    struct Trigger {
        const char* name;
        std::function<void(ViewportFixture&)> fire;
        int switch_resets; // the switch is off already when the window is ended from outside
    };
    const auto switched_off = [](ViewportFixture& f) { // then the render loop's next frame
        f.state.inputs.outputs.update([](auto& o) { o.live_window_flag = false; });
        f.state.viewport_thread_active = false;
        f.state.live_window_active = false;
    };
    const std::vector<Trigger> triggers{
        {"switch off", switched_off, 0},
        {"close button", [](ViewportFixture& f) { f.surface->close_button = true; }, 1},
        {"Close Viewport", [](ViewportFixture& f) { f.link.target_viewport_scale = 0; }, 1},
        {"camera switch", switched_off, 0},
    };
    for (const Trigger& t : triggers) {
        ViewportFixture f;
        bool active_at_destroy = false;
        f.surface->each_pass = [&](int pass) {
            if (pass == 3)
                t.fire(f);
        };
        f.run();
        active_at_destroy = f.surface->destroyed;
        EXPECT_TRUE(active_at_destroy) << t.name;
        EXPECT_LE(f.surface->draws, 5) << t.name;
        EXPECT_EQ(f.menus, 0) << t.name;
        f.expect_closed(t.name, t.switch_resets);
    }
}

// The render thread may poll GLFW once the viewport is marked inactive: by
// then the window must be gone.
TEST(ViewportWindow, WindowIsDestroyedBeforeTheThreadIsMarkedInactive) {
    ViewportFixture f;
    struct OrderSurface : FakeSurface {
        using FakeSurface::FakeSurface;
        render::RenderState* state = nullptr;
        bool active_while_destroying = false;
        bool flag_while_destroying = true;
        void destroy() override {
            active_while_destroying = state->viewport_thread_active;
            flag_while_destroying = state->inputs.outputs.load()->live_window_flag;
            FakeSurface::destroy();
        }
    };
    auto surface = std::make_unique<OrderSurface>(f.surface);
    auto* seen = surface.get();
    seen->state = &f.state;
    f.surface->close_button = false;
    f.surface->each_pass = [&](int) { f.surface->close_button = true; };
    // The window owns the surface: keep it alive while the surface is read.
    viewport::ViewportWindow window(f.state, f.link, f.clock, f.hooks, std::move(surface));
    window.run();
    EXPECT_TRUE(seen->active_while_destroying);
    EXPECT_FALSE(seen->flag_while_destroying);
    EXPECT_FALSE(f.state.viewport_thread_active);
}

// A right click asks the main thread for the menu; the window is not touched.
TEST(ViewportWindow, RightClickPostsTheMenu) {
    ViewportFixture f;
    f.surface->each_pass = [&](int pass) {
        if (pass == 1 && f.surface->right_press)
            f.surface->right_press();
    };
    f.run(3);
    EXPECT_EQ(f.menus, 1);
}

// Whatever opening step fails, the closing steps run: the flags are cleared,
// a window that exists is destroyed and the switch is reset.
TEST(ViewportWindow, AnErrorAtAnyOpeningStepStillRunsTheClosingSteps) {
    const std::vector<std::string> steps{"create 48x27", "make_current", "aspect",        "mouse",
                                         "frame_size",   "dark",         "swap_interval", "gl"};
    for (const std::string& step : steps) {
        ViewportFixture f;
        f.surface->fail_at = step;
        testing::internal::CaptureStdout();
        f.run(3);
        const std::string out = testing::internal::GetCapturedStdout();
        // Position and title bar errors are only reported: that window goes on
        // until it is switched off.
        const bool goes_on = step == "frame_size" || step == "dark";
        f.expect_closed(step, goes_on ? 0 : 1);
        EXPECT_EQ(f.surface->destroyed, step != "create 48x27") << step; // a window that exists
        const bool printed = out.find("injected at " + step) != std::string::npos;
        EXPECT_EQ(printed, step != "dark") << step << ": " << out; // the title bar is silent
    }
    ViewportFixture f;
    f.surface->create_ok = false;
    testing::internal::CaptureStdout();
    f.run(3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, ">>> ERROR: GLFW failed to create the window handle.\n");
    EXPECT_FALSE(f.surface->destroyed);
    EXPECT_EQ(f.surface->draws, 0);
    f.expect_closed("no window");
}

// The switch turned off and on again while the window is in a long pass: the
// real render thread starts the next opening and keeps sending frames; the
// old window stops at its next check and leaves the flags to the new one.
TEST(ViewportController, AQuickOffAndOnNeverHoldsTheRenderThread) {
    render::RenderState state;
    state.inputs.sizes.publish({{64, 36}, {64, 36}});
    test::FakeCamera camera(64, 36);
    auto log = std::make_shared<test::VcamLog>();
    std::atomic<int> windows{0}, force_closes{0};
    viewport::ViewportLink link;
    viewport::ViewportHooks hooks;
    hooks.post = [](int, std::function<void()> fn) { fn(); };
    hooks.force_close_live_window = [&] { ++force_closes; };
    auto controller = std::make_unique<viewport::ViewportController>(
        state, link, common::SystemClock::instance(), hooks, [&] {
            ++windows;
            auto s = std::make_shared<FakeSurface::Shared>();
            s->each_pass = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
            return std::make_unique<FakeSurface>(s);
        });
    render::Services services;
    services.open_virtual_camera = [log](int w, int h, double) {
        return std::make_unique<test::RecordingVcam>(log, w, h);
    };
    services.start_viewport_thread = [&] { controller->start(); };
    render::RenderThread thread(state, camera, common::SystemClock::instance(), services);
    thread.start();
    auto wait_until = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    auto set_switch = [&](bool on) {
        state.inputs.outputs.update([on](auto& o) { o.live_window_flag = on; });
    };

    for (int i = 0; i < 3; ++i) {
        set_switch(true);
        ASSERT_TRUE(wait_until([&] { return windows.load() == i + 1; })) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // into a pass
        set_switch(false);
        ASSERT_TRUE(wait_until([&] { return !state.viewport_thread_active.load(); })) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    set_switch(true);
    ASSERT_TRUE(wait_until([&] { return windows.load() == 4; }));
    const int sends = log->sends.load();
    EXPECT_TRUE(wait_until([&] { return log->sends.load() > sends + 10; }))
        << "the render thread stopped sending";
    // The superseded windows left the switch and the flags to the latest one.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(state.inputs.outputs.load()->live_window_flag);
    EXPECT_TRUE(state.live_window_active);
    EXPECT_TRUE(state.viewport_thread_active);

    set_switch(false);
    ASSERT_TRUE(wait_until([&] { return !state.viewport_thread_active.load(); }));
    EXPECT_EQ(force_closes.load(), 0) << "the switch is off already";
    ASSERT_TRUE(thread.stop());
    controller.reset();
    thread.close_outputs();
}

// Off and on again before the old window has closed: the old window's
// closing leaves the switch as the last click set it, and the render loop
// opens the next window.
TEST(ViewportController, TheOldWindowsClosingNeverUndoesTheNextClick) {
    render::RenderState state;
    state.inputs.sizes.publish({{64, 36}, {64, 36}});
    test::FakeCamera camera(64, 36);
    auto log = std::make_shared<test::VcamLog>();
    std::atomic<int> windows{0}, force_closes{0};
    viewport::ViewportLink link;
    viewport::ViewportHooks hooks;
    hooks.post = [](int, std::function<void()> fn) { fn(); };
    hooks.force_close_live_window = [&] { ++force_closes; };
    auto set_switch = [&](bool on) {
        state.inputs.outputs.update([on](auto& o) { o.live_window_flag = on; });
    };
    auto wait_until = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    auto controller = std::make_unique<viewport::ViewportController>(
        state, link, common::SystemClock::instance(), hooks, [&] {
            auto s = std::make_shared<FakeSurface::Shared>();
            if (++windows == 1)
                // In its second pass the user clicks off; once the render loop
                // has ended this window, on again: the window then closes.
                s->each_pass = [&, set_switch, wait_until](int pass) {
                    if (pass != 2)
                        return;
                    set_switch(false);
                    wait_until([&] { return !state.viewport_thread_active.load(); });
                    set_switch(true);
                };
            return std::make_unique<FakeSurface>(s);
        });
    render::Services services;
    services.open_virtual_camera = [log](int w, int h, double) {
        return std::make_unique<test::RecordingVcam>(log, w, h);
    };
    services.start_viewport_thread = [&] { controller->start(); };
    render::RenderThread thread(state, camera, common::SystemClock::instance(), services);
    thread.start();

    set_switch(true);
    EXPECT_TRUE(wait_until([&] { return windows.load() == 2; })) << "the next window opens";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(state.inputs.outputs.load()->live_window_flag);
    EXPECT_TRUE(state.viewport_thread_active);
    EXPECT_EQ(force_closes.load(), 0) << "the switch stays on";

    ASSERT_TRUE(thread.stop());
    controller.reset();
    thread.close_outputs();
}

// A window thread stuck in the driver does not hold the exit up: the
// controller's end waits a bounded time and leaves the thread behind.
TEST(ViewportController, TheEndWaitsBoundedForAStuckWindow) {
    render::RenderState state;
    state.inputs.sizes.publish({{64, 36}, {64, 36}});
    state.viewport_frame.store(cv::Mat(36, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
    state.viewport_thread_active = true;
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto in_pass = std::make_shared<std::atomic<bool>>(false);
    viewport::ViewportLink link;
    viewport::ViewportHooks hooks;
    hooks.post = [](int, std::function<void()>) {};
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    struct EndingSurface : FakeSurface {
        using FakeSurface::FakeSurface;
        std::shared_ptr<std::atomic<bool>> gone;
        void destroy() override {
            FakeSurface::destroy();
            gone->store(true);
        }
    };
    auto controller = std::make_unique<viewport::ViewportController>(
        state, link, common::SystemClock::instance(), hooks, [=] {
            auto s = std::make_shared<FakeSurface::Shared>();
            s->each_pass = [=](int) {
                in_pass->store(true);
                while (!release->load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            };
            auto surface = std::make_unique<EndingSurface>(s);
            surface->gone = destroyed;
            return surface;
        });
    controller->start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!in_pass->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(in_pass->load());
    testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    controller.reset();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GE(took, viewport::ViewportController::exit_wait_s - 0.1);
    EXPECT_LT(took, viewport::ViewportController::exit_wait_s + 1.0);
    EXPECT_NE(out.find("did not end"), std::string::npos) << out;
    // Let the thread left behind finish before the state it reads goes.
    release->store(true);
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!destroyed->load() && std::chrono::steady_clock::now() < gone)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(destroyed->load()) << "the thread left behind ends once the driver lets go";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
