/*
 * Times the composition of a 1280 x 720 frame from synthetic input, in two groups. The live tick
 * runs the freeze step, background preparation, blend and finishing in each iteration on one
 * OpenCV thread, with either a stored picture or the blur effect set for the background. The live
 * composite fixes the background and the mode flags beforehand and repeats the blend alone on
 * three threads. Both create their images, settings and buffers ahead of the timed loop and pass
 * the same buffers to each iteration.
 */
#include "render/background.h"
#include "render/composite.h"
#include "render/finishing.h"
#include "render/freeze_state.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <memory>

namespace {

using namespace lumivane::render;

// Background preparation, composition and finishing of one live tick at
// 1280 x 720 on one thread.
void live_tick(benchmark::State& state, bool blur) {
    cv::setNumThreads(1);
    constexpr int W = 1280, H = 720;
    cv::Mat camera(H, W, CV_8UC3), mask(H, W, CV_8UC1, cv::Scalar(0));
    // The fixed seed gives the same noise on every run, so timings can be compared on equal
    // pixels.
    cv::RNG rng(7);
    rng.fill(camera, cv::RNG::UNIFORM, 0, 256);
    cv::ellipse(mask, {W / 2, H / 2}, {260, 330}, 0, 0, 360, cv::Scalar(255), -1);
    // Softens the hard border of the ellipse, so the blend also meets mask values between 0 and
    // 255.
    cv::GaussianBlur(mask, mask, {31, 31}, 0);

    BackgroundInputs bg;
    if (blur) {
        bg.filters.set(Effect::Blur, true);
        bg.bg.blur_val = 21;
    } else {
        cv::Mat snap(H, W, CV_8UC3);
        rng.fill(snap, cv::RNG::UNIFORM, 0, 256);
        // Copies the Mat header alone; the reference count keeps the pixels alive once snap leaves
        // scope.
        bg.backimage = std::make_shared<const cv::Mat>(snap);
    }
    FreezeState freeze;
    BackgroundStage background;
    CompositeBuffers buffers;
    inputs::SubjectGrade subject_group;
    inputs::EffectSwitches filters;
    inputs::Finishing finishing_group;
    inputs::ZoomPan zoom;
    inputs::Modes modes;
    const SubjectSettings subject{subject_group, filters};
    const FinishingSettings finishing{finishing_group, filters, zoom, modes};
    double now = 1000.0;
    for (auto _ : state) {
        background.ensure_buffers(W, H);
        // Has to come first: its flags steer the background stage and are read again, through a
        // pointer, by the blend.
        const ModeFlags flags = freeze_frame_step(freeze, camera, mask, now);
        const auto layers = background.prepare(bg, camera, flags.is_live, flags.frozen);
        ComposeInputs in{camera, mask, layers.bg_live, layers.bg_frozen, &flags};
        ComposeResult r = compose_frame(in, subject, {}, buffers, freeze);
        cv::Mat out = finish_frame(r.final, camera, finishing, {});
        benchmark::DoNotOptimize(out.data);
        // Simulated time moves on by one frame at 30 per second, however fast the loop really
        // runs.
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

namespace {

// The live composite of the every-layer tick at 1280 x 720 with the render
// loop's three OpenCV threads: the subject chain (posterised subject, soft
// mask) and the one-pass blend, with and without the layers the filter graph
// reads. The background is a picture, as the cached static layer hands it over.
struct CompositeRig {
    static constexpr int W = 1280, H = 720;
    cv::Mat camera = cv::Mat(H, W, CV_8UC3), bg = cv::Mat(H, W, CV_8UC3);
    cv::Mat mask = cv::Mat(H, W, CV_8UC1, cv::Scalar(0));
    inputs::SubjectGrade subject_group;
    inputs::EffectSwitches filters;
    const SubjectSettings subject{subject_group, filters};
    CompositeBuffers buffers;
    CompositeRig(bool lut) {
        cv::RNG rng(11);
        rng.fill(camera, cv::RNG::UNIFORM, 0, 256);
        rng.fill(bg, cv::RNG::UNIFORM, 0, 256);
        // Half axes of 1280 / 5 = 256 and 720 * 9 / 20 = 324 put the ellipse between rows 36 and
        // 684, clear of the frame's borders.
        cv::ellipse(mask, {W / 2, H / 2}, {W / 5, H * 9 / 20}, 0, 0, 360, cv::Scalar(255), -1);
        cv::GaussianBlur(mask, mask, {31, 31}, 0);
        if (lut) {
            cv::Mat t(1, 256, CV_8UC1);
            // Eight output levels, each the middle of a band 32 wide: 0 to 31 give 16, 224 to 255
            // give 240.
            for (int i = 0; i < 256; ++i)
                t.at<uchar>(i) = static_cast<uchar>(std::min(255, (i / 32) * 32 + 16));
            filters.set(Effect::PaletteSubj, true);
            subject_group.palette_subj_lut = std::make_shared<const cv::Mat>(t);
        }
        buffers.ensure(W, H);
    }
};

void BM_LiveComposite(benchmark::State& state, bool lut, bool layers) {
    // OpenCV's thread count is global, so the old value is kept and put back for the benchmarks
    // that run afterwards.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3);
    CompositeRig rig(lut);
    FreezeState freeze;
    // Computed once, and kept alive beside the loop because the inputs hold its address.
    const ModeFlags flags = freeze_frame_step(freeze, rig.camera, rig.mask, 1000.0);
    ComposeInputs in{rig.camera, rig.mask, rig.bg, cv::Mat(), &flags};
    in.keep_layers = layers;
    for (auto _ : state) {
        ComposeResult r = compose_frame(in, rig.subject, {}, rig.buffers, freeze);
        benchmark::DoNotOptimize(r.final.data);
    }
    cv::setNumThreads(threads);
}

} // namespace

// The values after the label are lut and layers, in that order.
BENCHMARK_CAPTURE(BM_LiveComposite, plain, false, false)
    ->Name("BM_LiveComposite/1280x720/plain")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveComposite, layers, false, true)
    ->Name("BM_LiveComposite/1280x720/layers")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveComposite, posterised, true, false)
    ->Name("BM_LiveComposite/1280x720/posterised")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveComposite, posterised_layers, true, true)
    ->Name("BM_LiveComposite/1280x720/posterised_layers")
    ->Unit(benchmark::kMillisecond);
