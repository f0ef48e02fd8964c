// The face stages at 1280 x 720: the glow on two eyes with the blur of a
// 300 x 300 face, and the 3D face mask (a cube, Mesa's software renderer
// here) with its pose solve, render and read-back.
#include "common/clock.h"
#include "effects/face_effects.h"
#include "render/frame_source.h"
#include "render/gl_context.h"
#include "render/render_context.h"
#include "render/stages.h"
#include "tick_rig.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace lumivane;

cv::Mat random_frame(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    cv::randu(m, 0, 256);
    return m;
}

void BM_FaceEffects(benchmark::State& bench, int w, int h) {
    cv::setNumThreads(3);
    const cv::Mat source = random_frame(w, h);
    cv::Mat frame = source.clone();
    effects::FaceBlurScratch scratch;
    const effects::BoxValues box{490, 210, 790, 510};
    for (auto _ : bench) {
        // Glow radius of a 300 px face: trunc(300 * 0.0185) = 5.
        effects::draw_fast_eye(frame, 580, 320, 5.0, cv::Scalar(255, 230, 100), 0.4);
        effects::draw_fast_eye(frame, 700, 320, 5.0, cv::Scalar(255, 230, 100), 0.4);
        effects::pixelate_face(frame, effects::face_blur_region(box, 1.0, frame.size()), 12,
                               scratch);
        benchmark::DoNotOptimize(frame.data);
    }
    bench.SetItemsProcessed(bench.iterations());
}

// A face seen straight on, its nose at the frame's centre, 600 units away.
std::vector<cv::Point> frontal_points(int w, int h) {
    const cv::Matx33d cam(w, 0, w / 2.0, 0, w, h / 2.0, 0, 0, 1);
    cv::Vec3d rvec(CV_PI, 0, 0); // a half turn about x: the model's y runs up
    std::vector<cv::Point3d> model(render::face_model_points().begin(),
                                   render::face_model_points().end());
    std::vector<cv::Point2d> img;
    cv::projectPoints(model, rvec, cv::Vec3d(0, 0, 600), cam, cv::noArray(), img);
    std::vector<cv::Point> pts;
    for (const auto& p : img)
        pts.emplace_back(cvRound(p.x), cvRound(p.y));
    return pts;
}

void BM_FaceMask(benchmark::State& bench, int w, int h, bool whole_frame) {
    if (!render::init_glfw_on_main_thread()) {
        bench.SkipWithError("no display for GLFW");
        return;
    }
    render::RenderState state;
    state.inputs.sizes.publish({{w, h}, {w, h}});
    state.inputs.outputs.update([](auto& o) { o.face_mask_active = true; });
    tracking::TrackingResult t;
    t.pose_pts = frontal_points(w, h);
    state.inputs.tracking.publish(t);
    bench::NoCamera camera;
    render::RenderContext ctx(state, camera, common::SystemClock::instance(), {});
    ctx.outputs.hidden_gl_window = ctx.gl().create_hidden_window(w, h);
    if (!ctx.outputs.hidden_gl_window) {
        bench.SkipWithError("no hidden GL window");
        return;
    }
    ctx.scene.run_load = [](std::function<void()> work) { work(); };
    state.scene_requests.queue_mask(bench::write_cube("lumivane_bench_mask", false).string());
    state.inputs.take(ctx.in);
    render::Tick tick;
    render::stages::model_upload(tick, ctx);
    if (!ctx.scene.face_mask_model) {
        bench.SkipWithError("the cube did not load");
        return;
    }
    ctx.face.mask.whole_frame = whole_frame;
    const cv::Mat frame = random_frame(w, h);
    for (auto _ : bench) {
        render::Tick f;
        f.final = frame;
        render::stages::face_mask(f, ctx);
        benchmark::DoNotOptimize(f.final.data);
    }
    bench.SetItemsProcessed(bench.iterations());
    // The share of the frame uploaded, drawn and read back.
    bench.counters["drawn_part"] =
        static_cast<double>(ctx.face.mask.frame_rgba.total()) / (static_cast<double>(w) * h);
}

const auto* effects_registered =
    benchmark::RegisterBenchmark("BM_FaceEffects/1280x720", BM_FaceEffects, 1280, 720)
        -> Unit(benchmark::kMillisecond);
const auto* mask_registered =
    benchmark::RegisterBenchmark("BM_FaceMask/1280x720", BM_FaceMask, 1280, 720, false)
        -> Unit(benchmark::kMillisecond);
// The fallback: the whole frame every tick.
const auto* whole_mask_registered =
    benchmark::RegisterBenchmark("BM_FaceMask/1280x720/whole_frame", BM_FaceMask, 1280, 720, true)
        -> Unit(benchmark::kMillisecond);

} // namespace
