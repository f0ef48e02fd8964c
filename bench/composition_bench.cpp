#include "render/background.h"
#include "render/composite.h"
#include "render/finishing.h"
#include "render/freeze_state.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace {

using namespace lumivane::render;

// Background preparation, composition and finishing of one live tick at
// 1280 x 720 on one thread.
void live_tick(benchmark::State& state, bool blur) {
    cv::setNumThreads(1);
    constexpr int W = 1280, H = 720;
    cv::Mat camera(H, W, CV_8UC3), mask(H, W, CV_8UC1, cv::Scalar(0));
    cv::RNG rng(7);
    rng.fill(camera, cv::RNG::UNIFORM, 0, 256);
    cv::ellipse(mask, {W / 2, H / 2}, {260, 330}, 0, 0, 360, cv::Scalar(255), -1);
    cv::GaussianBlur(mask, mask, {31, 31}, 0);

    BackgroundInputs bg;
    if (blur) {
        bg.blur = true;
        bg.blur_val = 21;
    } else {
        cv::Mat snap(H, W, CV_8UC3);
        rng.fill(snap, cv::RNG::UNIFORM, 0, 256);
        bg.backimage = std::make_shared<const cv::Mat>(snap);
    }
    FreezeState freeze;
    BackgroundStage background;
    CompositeBuffers buffers;
    SubjectSettings subject;
    FinishingSettings finishing;
    double now = 1000.0;
    for (auto _ : state) {
        background.ensure_buffers(W, H);
        const ModeFlags flags = freeze_frame_step(freeze, camera, mask, now);
        const auto layers = background.prepare(bg, camera, flags.is_live, flags.frozen);
        ComposeInputs in{camera, mask, layers.bg_live, layers.bg_frozen, &flags};
        ComposeResult r = compose_frame(in, subject, {}, buffers, freeze);
        cv::Mat out = finish_frame(r.final, camera, finishing, {});
        benchmark::DoNotOptimize(out.data);
        now += 1.0 / 30;
    }
}

void BM_LiveTick_static(benchmark::State& state) {
    live_tick(state, false);
}
void BM_LiveTick_blur(benchmark::State& state) {
    live_tick(state, true);
}

} // namespace

BENCHMARK(BM_LiveTick_static)->Name("BM_LiveTick/1280x720/static")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveTick_blur)->Name("BM_LiveTick/1280x720/blur")->Unit(benchmark::kMillisecond);
