// The media layers: the background rebuild each placement step costs on the
// main thread, and the overlay and logo drawn on every frame.
#include "media/media_layers.h"
#include "render/overlay_stage.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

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

} // namespace
