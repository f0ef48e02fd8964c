// The 3D scene stage at 1280 x 720 with the generated cube loaded: the frame
// uploaded, the person mask as occluder, the cube drawn turning, and the
// read-back that replaces the frame; opaque (the frame not drawn) and
// translucent. Three OpenCV threads, as the render loop has. Mesa's software
// renderer here, so the figure is indicative only.
#include "common/clock.h"
#include "render/frame_source.h"
#include "render/gl_context.h"
#include "render/render_context.h"
#include "render/stages.h"
#include "tick_rig.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace lumivane;

void BM_SceneRender(benchmark::State& bench, int w, int h, double alpha) {
    if (!render::init_glfw_on_main_thread()) {
        bench.SkipWithError("no display for GLFW");
        return;
    }
    render::RenderState state;
    state.inputs.sizes.publish({{w, h}, {w, h}});
    state.inputs.outputs.update([](auto& o) { o.render_3d_scene = true; });
    state.inputs.scene_object.update([alpha](auto& s) {
        s.obj_is_visible = true;
        s.rotate_speed = 0.05;
        s.alpha = alpha;
    });
    bench::NoCamera camera;
    render::RenderContext ctx(state, camera, common::SystemClock::instance(), {});
    ctx.outputs.hidden_gl_window = ctx.gl().create_hidden_window(w, h);
    if (!ctx.outputs.hidden_gl_window) {
        bench.SkipWithError("no hidden GL window");
        return;
    }
    ctx.scene.run_load = [](std::function<void()> work) { work(); };
    state.scene_requests.queue_scene(bench::write_cube("lumivane_bench_cube", true).string());
    state.inputs.take(ctx.in);
    render::Tick tick;
    render::stages::model_upload(tick, ctx);
    if (!ctx.scene.scene_model) {
        bench.SkipWithError("the cube did not load");
        return;
    }
    cv::Mat frame(h, w, CV_8UC3), mask(h, w, CV_8UC1, cv::Scalar(0));
    cv::randu(frame, 0, 256);
    cv::ellipse(mask, {w / 2, h / 2}, {w / 5, h * 9 / 20}, 0, 0, 360, cv::Scalar(255), -1);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3);
    for (auto _ : bench) {
        render::Tick t;
        t.final = frame;
        t.live_mask = mask;
        render::stages::model_upload(t, ctx);
        render::stages::scene_render(t, ctx);
        benchmark::DoNotOptimize(t.final.data);
    }
    bench.SetItemsProcessed(bench.iterations());
    cv::setNumThreads(threads);
}

const auto* opaque = benchmark::RegisterBenchmark("BM_SceneRender/1280x720", BM_SceneRender, 1280,
                                                  720, 1.0) -> Unit(benchmark::kMillisecond);
const auto* translucent =
    benchmark::RegisterBenchmark("BM_SceneRender/1280x720/translucent", BM_SceneRender, 1280, 720,
                                 0.6) -> Unit(benchmark::kMillisecond);

} // namespace
