// The render tick at 1280 x 720: the frame intake alone (camera read into the
// read buffers, mask shift and alignment, the three colour tables), and one
// whole tick of the real loop.
#include "common/clock.h"
#include "intake_rig.h"
#include "matting_load.h"
#include "platform/virtual_camera.h"
#include "render/frame_source.h"
#include "render/gl_context.h"
#include "render/render_context.h"
#include "render/render_loop.h"
#include "render/stages.h"
#include "tick_rig.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using lumivane::common::Effect;

namespace {

using namespace lumivane;

class BufferedCamera final : public render::FrameSource {
public:
    BufferedCamera(int w, int h) : frame_(h, w, CV_8UC3), mask_(h, w, CV_8UC1) {
        cv::randu(frame_, 0, 256);
        cv::randu(mask_, 0, 256);
    }
    render::CameraRead read() override {
        frame_.copyTo(frame_buf_);
        mask_.copyTo(mask_buf_);
        return {true, frame_buf_, mask_buf_};
    }
    void inject_frame(const cv::Mat&) override {}
    int mask_shift_x() const override { return 2; }

private:
    cv::Mat frame_, mask_, frame_buf_, mask_buf_;
};

void BM_FrameIntake(benchmark::State& bench, int w, int h) {
    render::RenderState state;
    state.inputs.sizes.update([&](auto& g) { g.work = {w, h}; });
    render::Lut8 b{}, r{};
    for (int i = 0; i < 256; ++i) {
        b[i] = static_cast<std::uint8_t>(i * 0.85);
        r[i] = static_cast<std::uint8_t>(std::min(255.0, i * 1.15));
    }
    state.inputs.colour.publish({30, b, r, 1.4, 6.0});
    BufferedCamera camera(w, h);
    render::RenderContext ctx(state, camera, common::SystemClock::instance(), {});
    state.inputs.take(ctx.in);
    for (auto _ : bench) {
        render::Tick tick;
        render::stages::frame_intake(tick, ctx);
        render::stages::colour_correction(tick, ctx);
        benchmark::DoNotOptimize(tick.proc_frame.data);
    }
    bench.SetItemsProcessed(bench.iterations());
}

const auto* registered = benchmark::RegisterBenchmark("BM_FrameIntake/1280x720", BM_FrameIntake,
                                                      1280, 720) -> Unit(benchmark::kMillisecond);

} // namespace

namespace {

// One whole tick of the real loop at 1280 x 720 with the default settings (the
// subject grade is on by default), a camera that hands over a frame and a
// soft subject mask, and a sink that takes the frame: what a user's tick costs.
// The clock skips the pacing wait, so the figure is the tick's own work; OpenCV
// has the program's three workers.

void run_render_ticks(benchmark::State& bench, int w, int h, bool creative) {
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3);
    render::RenderState state;
    state.inputs.sizes.publish({{w, h}, {w, h}});
    if (creative) {
        // The mesh (blended on the hidden GL context) and the subject edges on.
        if (!render::init_glfw_on_main_thread()) {
            bench.SkipWithError("no display for GLFW");
            return;
        }
        state.inputs.filters.update([](auto& f) {
            f.set(Effect::Mesh, true);
            f.set(Effect::EdgeSubject, true);
        });
    }
    bench::SubjectCamera camera(w, h);
    bench::SkipClock clock;
    render::Services services = bench::null_sink_services();
    render::RenderContext ctx(state, camera, clock, std::move(services));
    render::RenderLoop loop(ctx);
    for (auto _ : bench) {
        if (loop.tick() != render::TickEnd::Completed) {
            bench.SkipWithError("the tick did not complete");
            break;
        }
    }
    bench.SetItemsProcessed(bench.iterations());
    cv::setNumThreads(threads);
}

void BM_RenderTick(benchmark::State& bench, int w, int h) {
    run_render_ticks(bench, w, h, false);
}
void BM_RenderTickCreative(benchmark::State& bench, int w, int h) {
    run_render_ticks(bench, w, h, true);
}

const auto* render_tick = benchmark::RegisterBenchmark("BM_RenderTick/1280x720", BM_RenderTick,
                                                       1280, 720) -> Unit(benchmark::kMillisecond);
const auto* render_tick_creative =
    benchmark::RegisterBenchmark("BM_RenderTick/1280x720/mesh_and_edges", BM_RenderTickCreative,
                                 1280, 720) -> Unit(benchmark::kMillisecond);

// Both again while matting runs flat out beside them (the benchmark model).
void with_matting_load(benchmark::State& bench, void (*body)(benchmark::State&, int, int)) {
    bench::MattingLoad load;
    if (load.or_skip(bench)) {
        body(bench, 1280, 720);
        load.report(bench);
    }
}
const auto* loaded = (benchmark::RegisterBenchmark("BM_FrameIntake/1280x720/matting_flat_out",
                                                   with_matting_load, BM_FrameIntake)
                          ->Unit(benchmark::kMillisecond),
                      benchmark::RegisterBenchmark("BM_RenderTick/1280x720/matting_flat_out",
                                                   with_matting_load, BM_RenderTick)
                          ->Unit(benchmark::kMillisecond));

// Both in one run, as in the program: the capture intake on its own thread at
// 30 frames a second and whole render ticks on this one, without and with
// matting flat out beside them. The tick is the benchmark's time; the intake's
// median and 95th percentile are counters.
// At normal priority the matting workers compete with the frame threads for
// cores; that shows where cores are short (e.g. under taskset -c 0-3).
enum class Matting { Off, Lowered, NormalPriority };

void tick_and_intake(benchmark::State& bench, Matting matting) {
    std::optional<bench::MattingLoad> load;
    if (matting != Matting::Off) {
        capture::SessionSettings settings;
        if (matting == Matting::NormalPriority)
            settings.cpu.worker_niceness = 0;
        load.emplace(640, 360, settings);
        if (!load->or_skip(bench))
            return;
    }
    std::atomic<bool> stop{false};
    std::vector<double> intake_ms;
    std::thread intake([&] {
        bench::IntakeRig rig(1280, 720);
        using Steady = std::chrono::steady_clock;
        auto next = Steady::now();
        while (!stop.load()) {
            const auto t0 = Steady::now();
            rig.intake();
            intake_ms.push_back(
                std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
    });
    run_render_ticks(bench, 1280, 720, false);
    stop = true;
    intake.join();
    if (!intake_ms.empty()) {
        std::sort(intake_ms.begin(), intake_ms.end());
        bench.counters["intake_ms_p50"] = intake_ms[intake_ms.size() / 2];
        bench.counters["intake_ms_p95"] = intake_ms[intake_ms.size() * 95 / 100];
    }
    if (load)
        load->report(bench);
}

const auto* together =
    (benchmark::RegisterBenchmark("BM_TickWithCaptureIntake/1280x720", tick_and_intake,
                                  Matting::Off)
         ->Unit(benchmark::kMillisecond)
         ->MinTime(3.0),
     benchmark::RegisterBenchmark("BM_TickWithCaptureIntake/1280x720/matting_flat_out",
                                  tick_and_intake, Matting::Lowered)
         ->Unit(benchmark::kMillisecond)
         ->MinTime(3.0),
     benchmark::RegisterBenchmark(
         "BM_TickWithCaptureIntake/1280x720/matting_flat_out_normal_priority", tick_and_intake,
         Matting::NormalPriority)
         ->Unit(benchmark::kMillisecond)
         ->MinTime(3.0));

} // namespace
