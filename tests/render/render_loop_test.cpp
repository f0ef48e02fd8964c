#include "render_harness.h"

#include "render/telemetry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <regex>

using namespace lumivane;
using render::TickEnd;
using test::RenderHarness;
using test::SteppingClock;

namespace {

int count_of(const std::vector<std::string>& v, const std::string& prefix) {
    return static_cast<int>(std::count_if(
        v.begin(), v.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

} // namespace

// The wait sleeps 1 ms while more than 2 ms remain, then sleeps the rest (a
// zero-length sleep would spin); a late tick does not wait at all.
TEST(RenderPacing, SleepsInMillisecondStepsThenTheRest) {
    struct Case {
        double work_s;
        int min_sleeps, max_sleeps;
    };
    for (const Case& c : {Case{0.0, 30, 32}, Case{0.020, 10, 12}, Case{0.040, 0, 0}}) {
        SteppingClock clock(50.0);
        const double start = clock.now();
        clock.work(c.work_s);
        render::wait_until(clock, start + render::tick_period);
        const auto sleeps = clock.take_sleeps();
        const int ms_sleeps = static_cast<int>(std::count(sleeps.begin(), sleeps.end(), 0.001));
        SCOPED_TRACE(c.work_s);
        EXPECT_GE(ms_sleeps, c.min_sleeps);
        EXPECT_LE(ms_sleeps, c.max_sleeps);
        // 1 ms sleeps and at most two for the rest: never a zero-length turn,
        // never a sleep past the deadline.
        EXPECT_LE(sleeps.size(), static_cast<size_t>(ms_sleeps) + 2);
        for (double s : sleeps)
            EXPECT_TRUE(s == 0.001 || (s > 0.0 && s <= 0.002)) << s;
        if (c.work_s < render::tick_period) {
            EXPECT_GE(clock.peek(), start + render::tick_period);
            EXPECT_LT(clock.peek(), start + render::tick_period + 0.001);
        }
    }
}

TEST(RenderLoop, CompletedTicksStartOneThirtiethApart) {
    RenderHarness h;
    h.camera.read_hook = [&] { h.clock.work(0.005); }; // every tick does 5 ms of work
    std::vector<double> starts;
    h.services.log_telemetry_cycle = [&](const std::string&, double) {};
    for (int i = 0; i < 5; ++i) {
        starts.push_back(h.clock.peek());
        EXPECT_EQ(h.tick(), TickEnd::Completed);
    }
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i] - starts[i - 1], 1.0 / 30.0, 0.0015);

    // A long tick (50 ms) is not caught up: the next starts at once.
    h.camera.read_hook = [&] { h.clock.work(0.050); };
    h.clock.take_sleeps();
    const double before = h.clock.peek();
    EXPECT_EQ(h.tick(), TickEnd::Completed);
    EXPECT_NEAR(h.clock.peek() - before, 0.050, 0.001);
    const auto sleeps = h.clock.take_sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.001), 0);
}

TEST(RenderLoop, PauseAndStop) {
    RenderHarness h;
    h.state.render_pause_event.clear();
    h.clock.take_sleeps();
    EXPECT_EQ(h.tick(), TickEnd::Paused);
    EXPECT_EQ(h.clock.take_sleeps(), std::vector<double>{0.03});
    EXPECT_EQ(h.camera.reads, 0);
    EXPECT_EQ(h.vcam->sends, 0); // a paused tick opens or feeds no output
    EXPECT_TRUE(h.vcam->take().empty());
    EXPECT_EQ(h.ctx().loop.render_frame_count, 0);

    h.state.render_pause_event.set();
    EXPECT_EQ(h.tick(), TickEnd::Completed);
    EXPECT_EQ(h.ctx().loop.render_frame_count, 1);

    h.state.is_running = false;
    EXPECT_EQ(h.tick(), TickEnd::Stopped);
    h.state.render_pause_event.clear();
    EXPECT_EQ(h.tick(), TickEnd::Stopped); // also while paused
}

// No valid frame, a failed camera and an error end the tick early: not
// counted, no telemetry, but the deadline is still kept.
TEST(RenderLoop, EarlyEndsArePacedAndNotCounted) {
    struct Case {
        const char* name;
        std::function<void(RenderHarness&)> setup;
        int sends; // frames the virtual camera receives in the tick
    };
    const std::vector<Case> cases = {
        {"no valid frame", [](RenderHarness& h) { h.camera.valid = false; }, 0},
        // Valid, but matting has published nothing yet.
        {"no frame yet", [](RenderHarness& h) { h.camera.frame_ = cv::Mat(); }, 0},
        {"no mask yet", [](RenderHarness& h) { h.camera.mask_ = cv::Mat(); }, 0},
        {"failed camera", [](RenderHarness& h) { h.camera.failed = true; }, 1},
        {"stage error",
         [](RenderHarness& h) { h.camera.read_hook = [] { throw std::runtime_error("boom"); }; },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderHarness h;
        h.tick(); // opens the output
        h.vcam->take();
        const int sends_before = h.vcam->sends;
        const long long counted = h.ctx().loop.render_frame_count;
        const size_t logged = h.telemetry.size();
        c.setup(h);
        const double start = h.clock.peek();
        testing::internal::CaptureStdout();
        EXPECT_EQ(h.tick(), TickEnd::EndedEarly);
        const std::string out = testing::internal::GetCapturedStdout();
        // Only a stage error is reported.
        EXPECT_EQ(out.find("Pipeline error: ") != std::string::npos,
                  std::string(c.name) == "stage error")
            << out;
        EXPECT_GE(h.clock.peek() - start, 1.0 / 30.0 - 0.0005);
        EXPECT_EQ(h.ctx().loop.render_frame_count, counted);
        EXPECT_EQ(h.telemetry.size(), logged);
        EXPECT_EQ(h.vcam->sends - sends_before, c.sends);
    }
}

TEST(RenderLoop, FailedCameraFrameIsShrunkToTheOutputOnly) {
    for (int out_w : {64, 32, 128}) {
        RenderHarness h(64, 36);
        h.state.inputs.sizes.update([&](auto& s) { s.out = {out_w, out_w * 36 / 64}; });
        h.tick();
        h.vcam->take();
        h.camera.failed = true;
        h.tick();
        const auto events = h.vcam->take();
        ASSERT_EQ(events.size(), 1u);
        // Wider or taller than the output: resized; otherwise sent as it is.
        const int sent_w = std::min(out_w, 64);
        EXPECT_EQ(events[0], "send " + std::to_string(sent_w) + "x" +
                                 std::to_string(std::min(out_w * 36 / 64, 36)));
    }
}

TEST(RenderLoop, AlwaysFailingStagePrintsOncePerSecondAndStaysPaced) {
    RenderHarness h;
    h.state.inputs.colour.update([](auto& g) {
        g.software_wb = 20;
    }); // no balance tables: the colour stage fails every tick
    testing::internal::CaptureStdout();
    const double start = h.clock.peek();
    const auto ends = h.run(90);
    const std::string out = testing::internal::GetCapturedStdout();
    const double elapsed = h.clock.peek() - start;

    EXPECT_TRUE(
        std::all_of(ends.begin(), ends.end(), [](TickEnd e) { return e == TickEnd::EndedEarly; }));
    EXPECT_GE(elapsed, 90 / 30.0 - 0.01);
    EXPECT_LT(elapsed, 90 / 30.0 + 0.1);
    const auto lines = lines_of(out);
    const int errors = count_of(lines, "Pipeline error: white balance tables are missing");
    EXPECT_GE(errors, 3);
    EXPECT_LE(errors, 4);
    EXPECT_NE(out.find("(repeated 2"), std::string::npos) << out; // 29 or so held back
    EXPECT_EQ(h.ctx().loop.render_frame_count, 0);
    EXPECT_EQ(h.state.current_fps, 0.0);
}

TEST(RenderLoop, FrameRateEveryTenthCompletedTick) {
    RenderHarness h;
    h.run(9);
    EXPECT_EQ(h.state.current_fps, 0.0);
    h.tick();
    // Measured at the tenth tick's end, before its wait: nine periods.
    EXPECT_NEAR(h.state.current_fps, 10.0 / (9.0 / 30.0), 0.5);
    // Paused time falls into the next window.
    h.state.render_pause_event.clear();
    h.run(10); // 0.3 s paused
    h.state.render_pause_event.set();
    h.run(10);
    EXPECT_NEAR(h.state.current_fps, 10.0 / (0.3 + 10.0 / 30.0), 0.3);
    EXPECT_EQ(h.ctx().loop.render_frame_count, 20);
}

TEST(RenderTelemetry, LineFormat) {
    const render::TickTimes t{10.0, 10.0021, 10.0034, 10.0062, 10.0103, 10.0112};
    EXPECT_EQ(render::telemetry_string(14.2, 11.0, t),
              "AI: 14.2ms (ONNX 11.0ms) | BG Prep: 1.3ms | Alpha Mix: 2.8ms | Overlays: 4.1ms | "
              "VCam Send: 0.9ms | Total: 11.2ms");
    EXPECT_EQ(render::telemetry_breakdown(14.2, 11.0, t), "\n--- RENDER BREAKDOWN ---\n"
                                                          "0. AI:        14.2 ms (ONNX 11.0 ms)\n"
                                                          "1. BG Prep:   1.3 ms\n"
                                                          "2. Alpha Mix: 2.8 ms\n"
                                                          "3. Overlays:  4.1 ms\n"
                                                          "4. VCam Send: 0.9 ms\n"
                                                          "TOTAL LOOP:   11.2 ms\n");
}

// Every completed tick logs its line; the console breakdown needs telemetry on
// and the matting counter on a multiple of 30.
TEST(RenderTelemetry, LoggedEveryTickBreakdownOnMatCounter) {
    const std::regex line(
        R"(AI: 7\.5ms \(ONNX 3\.0ms\) \| BG Prep: \d+\.\dms \| Alpha Mix: \d+\.\dms )"
        R"(\| Overlays: \d+\.\dms \| VCam Send: \d+\.\dms \| Total: \d+\.\dms)");
    struct Case {
        bool show;
        std::optional<long long> count;
        bool printed;
    };
    for (const Case& c : {Case{true, 60, true}, Case{true, 61, false}, Case{false, 60, false},
                          Case{true, std::nullopt, false}}) {
        RenderHarness h;
        h.camera.ai_ms = 7.5;
        h.camera.ai_onnx_ms = 3.0;
        h.camera.frame_count = c.count;
        h.state.show_telemetry = c.show;
        h.tick();
        testing::internal::CaptureStdout();
        h.run(2);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(h.telemetry.size(), 3u);
        EXPECT_TRUE(std::regex_match(h.telemetry.back(), line)) << h.telemetry.back();
        EXPECT_EQ(count_of(lines_of(out), "--- RENDER BREAKDOWN ---"), c.printed ? 2 : 0);
        EXPECT_NEAR(h.totals.back(), 0.0, 1.0);
    }
}
