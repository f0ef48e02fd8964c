// The gesture drawings of one frame at 1280 x 720, and whole render ticks with
// a scripted pointing hand: the finger pan alone, and the gesture stack on.
#include "common/clock.h"
#include "effects/fingertip_effects.h"
#include "effects/lightning.h"
#include "effects/pointer_arrow.h"
#include "platform/virtual_camera.h"
#include "render/render_context.h"
#include "render/render_loop.h"
#include "render/stages.h"
#include "tick_rig.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <memory>

using lumivane::common::Effect;

namespace {

using namespace lumivane;

// A flame-like sprite of the shipped size: opaque in an ellipse, clear around it.
cv::Mat flame_sprite() {
    cv::Mat s(96, 64, CV_8UC4, cv::Scalar::all(0));
    cv::ellipse(s, {32, 60}, {24, 36}, 0, 0, 360, cv::Scalar(40, 160, 255, 255), -1);
    return s;
}

// Arrow (with its band and hint lines), two flames and one bolt on one frame,
// as the heaviest frame of the dispatch would draw them; the finger moves.
void BM_GestureStack(benchmark::State& bench) {
    cv::Mat base(720, 1280, CV_8UC3);
    cv::randu(base, 0, 256);
    cv::Mat frame = base.clone();
    const std::vector<cv::Mat> flames = {flame_sprite()};
    effects::PointerArrow arrow;
    std::atomic<bool> pin{false}, clear{false};
    effects::DefaultUniformSource random;
    int i = 0;
    for (auto _ : bench) {
        base.copyTo(frame);
        const cv::Point a(400 + (i % 40) * 8, 300), b(900, 320 + (i % 20));
        arrow.draw(frame, a, {pin, clear}, true);
        effects::draw_flame(frame, flames, a.x, a.y, i / 30.0, random);
        effects::draw_flame(frame, flames, b.x, b.y, i / 30.0, random);
        effects::draw_lightning_network(frame, {{a, b}}, random);
        benchmark::DoNotOptimize(frame.data);
        ++i;
    }
    bench.SetItemsProcessed(bench.iterations());
}
const auto* stack = benchmark::RegisterBenchmark("BM_GestureStack/1280x720", BM_GestureStack)
                        -> Unit(benchmark::kMillisecond);

// PanModeNoHand: the pan mode on (its guide drawn on every frame) without a
// hand, the baseline of PanOnly.
enum class Hand { None, PanModeNoHand, PanOnly, GestureStack };

// A whole tick of the real loop (as BM_RenderTick/1280x720) with a scripted
// pointing hand: a new tracking result every second tick, as the tracker
// renews its results less often than frames are drawn.
void BM_RenderTickHand(benchmark::State& bench, Hand hand) {
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3);
    const int w = 1280, h = 720;
    render::RenderState state;
    state.inputs.sizes.publish({{w, h}, {w, h}});
    if (hand != Hand::None)
        state.inputs.zoom.update([&](auto& z) {
            z.soft_pan_active = true;
            z.pan = {w / 2, h / 2};
        });
    if (hand == Hand::GestureStack) {
        state.inputs.sprites.update([](auto& s) {
            s.flame_frames =
                std::make_shared<const render::ImageList>(render::ImageList{flame_sprite()});
        });
        state.inputs.filters.update([](auto& f) {
            f.set(Effect::Pointer, true);
            f.set(Effect::Flame, true);
        });
    }
    bench::SubjectCamera camera(w, h);
    bench::SkipClock clock;
    render::Services services = bench::null_sink_services();
    render::RenderContext ctx(state, camera, clock, std::move(services));
    render::RenderLoop loop(ctx);
    int i = 0;
    for (auto _ : bench) {
        if (hand != Hand::None && hand != Hand::PanModeNoHand && i % 2 == 0) {
            // Grabbed at the centre, then steered 60 px right and back.
            const int x = i == 0 ? w / 2 + 5 : w / 2 + ((i / 2) % 2 ? 60 : -60);
            tracking::TrackingResult r;
            r.pointers = {{x, h / 2 + 10, 60.0}};
            if (hand == Hand::GestureStack)
                r.pointers.push_back({900, 200, 40.0});
            state.inputs.tracking.publish(std::move(r));
        }
        ++i;
        if (loop.tick() != render::TickEnd::Completed) {
            bench.SkipWithError("the tick did not complete");
            break;
        }
    }
    bench.counters["panning"] = state.inputs.zoom.load()->is_panning ? 1 : 0;
    bench.SetItemsProcessed(bench.iterations());
    cv::setNumThreads(threads);
}

const auto* ticks =
    (benchmark::RegisterBenchmark("BM_RenderTick/1280x720/no_hand", BM_RenderTickHand, Hand::None)
         ->Unit(benchmark::kMillisecond),
     benchmark::RegisterBenchmark("BM_RenderTick/1280x720/pan_mode_no_hand", BM_RenderTickHand,
                                  Hand::PanModeNoHand)
         ->Unit(benchmark::kMillisecond),
     benchmark::RegisterBenchmark("BM_RenderTick/1280x720/pointer_pan", BM_RenderTickHand,
                                  Hand::PanOnly)
         ->Unit(benchmark::kMillisecond),
     benchmark::RegisterBenchmark("BM_RenderTick/1280x720/gesture_stack", BM_RenderTickHand,
                                  Hand::GestureStack)
         ->Unit(benchmark::kMillisecond));

// The three tracking stages alone (hands' copy, keys, finger pan, placement,
// dispatch with no effect on) with a grabbed, steering pointer: the part of a
// tick the pan adds, without the noise of the rest of the tick.
void BM_TrackingStagesPan(benchmark::State& bench) {
    const int w = 1280, h = 720;
    render::RenderState state;
    state.inputs.sizes.publish({{w, h}, {w, h}});
    state.inputs.zoom.update([&](auto& z) {
        z.soft_pan_active = true;
        z.is_panning = true;
        z.pan = {w / 2, h / 2};
    });
    bench::SubjectCamera camera(w, h);
    bench::SkipClock clock;
    render::RenderContext ctx(state, camera, clock, {});
    render::Tick tick;
    tick.final = cv::Mat(h, w, CV_8UC3, cv::Scalar::all(90));
    int i = 0;
    for (auto _ : bench) {
        if (i % 2 == 0) {
            tracking::TrackingResult r;
            r.pointers = {{w / 2 + ((i / 2) % 2 ? 60 : -60), h / 2 + 10, 60.0}};
            state.inputs.tracking.publish(std::move(r));
        }
        ++i;
        state.inputs.take(ctx.in);
        render::stages::tracking_and_pan(tick, ctx);
        render::stages::hand_placement(tick, ctx);
        render::stages::gesture_effects(tick, ctx);
    }
    bench.SetItemsProcessed(bench.iterations());
}
const auto* stages_pan =
    benchmark::RegisterBenchmark("BM_TrackingStages/1280x720/pointer_pan", BM_TrackingStagesPan)
        -> Unit(benchmark::kMicrosecond);

} // namespace
