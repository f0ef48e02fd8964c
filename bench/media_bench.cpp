// The media layers: the background rebuild each placement step costs on the
// main thread, and the overlay and logo drawn on every frame.
#include "media/media_layers.h"
#include "render/overlay_stage.h"
#include "render/video_composite.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace {

cv::Mat noise(int w, int h, int type) {
    cv::Mat m(h, w, type);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
    return m;
}

// A 1920 x 1080 picture prepared at 1280 x 720 with a flip, an offset and a
// scale-and-pan step (the warp is the costly part).
void BM_BackgroundRebuild(benchmark::State& state) {
    const cv::Mat picture = noise(1920, 1080, CV_8UC3);
    lumivane::media::BackgroundPlacement p;
    p.flip_h = true;
    p.additive_bright = -20;
    p.scale = {0.92, 0.92};
    p.pan = {8, -8};
    for (auto _ : state)
        benchmark::DoNotOptimize(lumivane::media::prepare_background(picture, {1280, 720}, p));
}
BENCHMARK(BM_BackgroundRebuild)
    ->Name("BM_BackgroundRebuild/1280x720")
    ->Unit(benchmark::kMillisecond);

// The overlay stage's pictures on a 1280 x 720 frame: a 1244 x 700 overlay at
// 30 % and a 188 x 94 logo, sizes unchanged between frames.
void BM_ImageLayers(benchmark::State& state) {
    cv::Mat frame = noise(1280, 720, CV_8UC3);
    lumivane::render::inputs::Overlay overlay;
    overlay.overlay_img = std::make_shared<const cv::Mat>(noise(1920, 1080, CV_8UC4));
    overlay.overlay_active = true;
    overlay.overlay_w = 1244;
    overlay.overlay_h = 700;
    overlay.custom_overlay_alpha = 0.3;
    lumivane::render::inputs::Logo logo;
    logo.logo_frames = std::make_shared<const lumivane::render::ImageList>(
        lumivane::render::ImageList{noise(400, 200, CV_8UC4)});
    logo.custom_logo_active = true;
    logo.logo_pos = {1100, 100};
    logo.logo_current_w = 188;
    logo.logo_current_h = 94;
    lumivane::render::ImageLayerCaches caches;
    for (auto _ : state)
        lumivane::render::draw_image_layers(frame, overlay, logo, false, 0.0, caches);
}
BENCHMARK(BM_ImageLayers)->Name("BM_ImageLayers/1280x720")->Unit(benchmark::kMillisecond);

// The video layer on a 1280 x 720 frame at the everything tick's settings,
// against the whole-frame OpenCV steps it replaces: arg 0 the plain overlay
// placed at half size (0.36 opacity), 1 its resize-then-blend steps; arg 2
// the video as background behind the mask, 3 its steps with the mask widened
// to three channels first.
void BM_VideoLayer(benchmark::State& state) {
    using namespace lumivane::render;
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3); // the render loop's workers
    const cv::Mat base = noise(1280, 720, CV_8UC3), video = noise(1280, 720, CV_8UC3);
    const cv::Mat mask = noise(1280, 720, CV_8UC1);
    cv::Mat frame = base.clone(), scratch;
    const int mode = static_cast<int>(state.range(0));
    const VideoSwitches switches{mode >= 2, false, false, 0.6};
    const VideoPlacement half{0.5, 1.0, {0, 0}};
    const double v = 0.36;
    const cv::Rect dest(320, 180, 640, 360);
    for (auto _ : state) {
        if (mode == 0) {
            overlay_placed_video(frame, video, switches, v, half, scratch);
        } else if (mode == 1) {
            cv::Mat in_dest = frame(dest);
            cv::resize(video, scratch, dest.size(), 0, 0, cv::INTER_NEAREST);
            cv::addWeighted(scratch, v, in_dest, 1.0 - v, 0.0, in_dest);
        } else if (mode == 2) {
            composite_video(frame, video, mask, base, switches, v);
        } else {
            cv::Mat m3, inv, mix, fg, bg;
            cv::cvtColor(mask, m3, cv::COLOR_GRAY2BGR);
            cv::bitwise_not(m3, inv);
            cv::addWeighted(video, v, frame, 1.0 - v, 0.0, mix);
            cv::multiply(frame, m3, fg, 1.0 / 255.0, CV_8U);
            cv::multiply(mix, inv, bg, 1.0 / 255.0, CV_8U);
            cv::add(fg, bg, frame);
        }
        benchmark::DoNotOptimize(frame.data);
    }
    cv::setNumThreads(threads);
}
BENCHMARK(BM_VideoLayer)
    ->Name("BM_VideoLayer/1280x720")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

} // namespace
