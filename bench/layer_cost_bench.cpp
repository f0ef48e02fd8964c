// What a heavy layer costs in the tick at 1280 x 720: the face mask per
// triangle of its model (Mesa's software renderer here), and the custom GIF
// per pixel of its stored frames when the drawn size changes every frame, as
// it does while a hand places it. The loaders' limits come from these.
#include "common/clock.h"
#include "effects/gesture_sprites.h"
#include "render/frame_source.h"
#include "render/gl_context.h"
#include "render/render_context.h"
#include "render/stages.h"
#include "tick_rig.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace lumivane;

// A face seen straight on at the frame's centre, 600 units away.
std::vector<cv::Point> frontal_points(int w, int h) {
    const cv::Matx33d cam(w, 0, w / 2.0, 0, w, h / 2.0, 0, 0, 1);
    std::vector<cv::Point3d> model(render::face_model_points().begin(),
                                   render::face_model_points().end());
    std::vector<cv::Point2d> img;
    cv::projectPoints(model, cv::Vec3d(CV_PI, 0, 0), cv::Vec3d(0, 0, 600), cam, cv::noArray(), img);
    std::vector<cv::Point> pts;
    for (const auto& p : img)
        pts.emplace_back(cvRound(p.x), cvRound(p.y));
    return pts;
}

// A mask of about `triangles` triangles: a square of edge 2 in the plane the
// mask turns to the camera, cut into n x n quads, bent into a dome.
std::filesystem::path write_grid(int triangles) {
    const int n = std::max(1, static_cast<int>(std::sqrt(triangles / 2.0)));
    const auto dir = std::filesystem::temp_directory_path() / "lumivane_bench_grid";
    std::filesystem::create_directories(dir);
    const auto path = dir / ("grid" + std::to_string(n) + ".obj");
    if (std::filesystem::exists(path))
        return path;
    std::ofstream out(path);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = -1.0 + 2.0 * i / n, z = -1.0 + 2.0 * j / n;
            out << "v " << x << ' ' << -0.3 * (2.0 - x * x - z * z) << ' ' << z << '\n';
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i + 1;
            out << "f " << a << ' ' << a + 1 << ' ' << a + n + 2 << ' ' << a + n + 1 << '\n';
        }
    return path;
}

void BM_MaskTriangles(benchmark::State& bench) {
    const int w = 1280, h = 720;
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
    state.inputs.face_mask.update([](auto& m) { m.face_mask_scale = 3.0; });
    bench::NoCamera camera;
    render::RenderContext ctx(state, camera, common::SystemClock::instance(), {});
    ctx.outputs.hidden_gl_window = ctx.gl().create_hidden_window(w, h);
    if (!ctx.outputs.hidden_gl_window) {
        bench.SkipWithError("no hidden GL window");
        return;
    }
    ctx.scene.run_load = [](std::function<void()> work) { work(); };
    ctx.scene.limits.max_triangles = 10'000'000;
    state.scene_requests.queue_mask(write_grid(static_cast<int>(bench.range(0))).string());
    state.inputs.take(ctx.in);
    render::Tick tick;
    render::stages::model_upload(tick, ctx);
    if (!ctx.scene.face_mask_model) {
        bench.SkipWithError("the grid did not load");
        return;
    }
    cv::Mat frame(h, w, CV_8UC3);
    cv::randu(frame, 0, 256);
    for (auto _ : bench) {
        render::Tick f;
        f.final = frame;
        render::stages::face_mask(f, ctx);
        benchmark::DoNotOptimize(f.final.data);
    }
    bench.counters["triangles"] = static_cast<double>(bench.range(0));
    bench.counters["drawn_part"] =
        static_cast<double>(ctx.face.mask.frame_rgba.total()) / (static_cast<double>(w) * h);
}

// One stored GIF frame of w x h drawn about 400 x 300, one pixel wider or
// narrower every call: sizes of no whole ratio to the stored one, as a hand
// gives them (a whole ratio takes a faster path of the resize).
void BM_GifResize(benchmark::State& bench) {
    cv::setNumThreads(3);
    const int w = static_cast<int>(bench.range(0)), h = static_cast<int>(bench.range(1));
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(40, 80, 120));
    cv::Mat picture(h, w, CV_8UC4);
    cv::randu(picture, 0, 256);
    const std::vector<cv::Mat> frames{picture};
    effects::SpriteCache cache;
    int i = 0;
    for (auto _ : bench) {
        const int lw = 397 + (i++ & 1);
        benchmark::DoNotOptimize(
            effects::draw_custom_gif(frame, frames, 640, 360, lw, 297, false, 0.0, cache));
    }
    bench.counters["stored_px"] = static_cast<double>(w) * h;
    bench.counters["ns_per_stored_px"] = benchmark::Counter(
        static_cast<double>(w) * h,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const auto* triangles_registered =
    benchmark::RegisterBenchmark("BM_MaskTriangles/1280x720", BM_MaskTriangles) -> Arg(12)
        -> Arg(100'000) -> Arg(250'000) -> Arg(500'000) -> Arg(1'000'000)
            -> Unit(benchmark::kMillisecond);
const auto* gif_registered = benchmark::RegisterBenchmark("BM_GifResize/1280x720", BM_GifResize)
                                 -> Args({400, 300}) -> Args({1280, 720}) -> Args({2000, 1500})
                                     -> Args({4000, 3000}) -> Unit(benchmark::kMillisecond);

} // namespace
