// Per-frame image stages at the working size 1280 x 720, with OpenCV's
// thread count as the render loop sets it.
#include "effects/colour_grade.h"
#include "effects/delaunay.h"
#include "effects/histogram_panel.h"
#include "effects/polygon_mesh.h"
#include "effects/soft_zoom.h"
#include "effects/sprite_composite.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace lumivane::effects;

namespace {
constexpr int kW = 1280, kH = 720;

// Noise smoothed with a 9 x 9 Gaussian, so that neighbouring pixels are related as in a picture.
// cv::randu draws from OpenCV's default generator, whose state runs on, so two calls in one
// process give different frames.
cv::Mat test_frame() {
    cv::Mat m(kH, kW, CV_8UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(m, m, {9, 9}, 0);
    return m;
}
// Two overlapping filled ellipses form a head and a body. The head covers rows 60 to 240; the body
// starts at row 170 and would end at 770, so the bottom of the 720-row frame cuts it off. The mask
// is strictly 0 or 255, with no soft edge.
cv::Mat silhouette() {
    cv::Mat mask(kH, kW, CV_8UC1, cv::Scalar(0));
    cv::ellipse(mask, {640, 150}, {70, 90}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::ellipse(mask, {640, 470}, {170, 300}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    return mask;
}
// The setting is global to OpenCV and outlasts the benchmark that made it, so a benchmark that
// depends on it calls this first instead of relying on the order of runs.
void opencv_threads() {
    cv::setNumThreads(3);
}
} // namespace

static void BM_SoftZoom(benchmark::State& state) {
    opencv_threads();
    const cv::Mat frame = test_frame(), mask = silhouette();
    // The destinations and the crop are declared outside the loop, so every call gets the same
    // objects and finds what the previous call left in them.
    cv::Mat fdst, mdst;
    CurrentCrop crop;
    const SoftZoomParams p{1.5, 700, 300, true, kW, kH};
    for (auto _ : state) {
        auto r = apply_soft_zoom(frame, mask, p, fdst, mdst, crop);
        benchmark::DoNotOptimize(r.frame.data);
    }
}
BENCHMARK(BM_SoftZoom)->Name("BM_SoftZoom/1280x720")->Unit(benchmark::kMillisecond);

static void BM_SubjectGrade(benchmark::State& state) {
    // Default brightness (table lookup) and saturation 1.3 (grey blend).
    opencv_threads();
    const cv::Mat frame = test_frame(), mask = silhouette();
    cv::Mat dst;
    SubjectGrade grade;
    const SubjectGradeSettings s{1.15, 1.0, 1.0, 0, 1.3};
    for (auto _ : state) {
        cv::Mat r = grade.apply(frame, mask, s, dst);
        benchmark::DoNotOptimize(r.data);
    }
}
BENCHMARK(BM_SubjectGrade)->Name("BM_SubjectGrade/1280x720")->Unit(benchmark::kMillisecond);

static void BM_BackgroundGrade(benchmark::State& state) {
    // Brightness and contrast (table lookup) and saturation 1.5 (HSV scaling).
    opencv_threads();
    const cv::Mat frame = test_frame();
    cv::Mat dst;
    BackgroundGrade grade;
    const BackgroundGradeSettings s{0.8, 1.2, 1.5};
    for (auto _ : state) {
        cv::Mat r = grade.apply(frame, s, dst);
        benchmark::DoNotOptimize(r.data);
    }
}
BENCHMARK(BM_BackgroundGrade)->Name("BM_BackgroundGrade/1280x720")->Unit(benchmark::kMillisecond);

static void BM_PolygonMesh(benchmark::State& state) {
    // Full mode, the largest mesh: one grid over the whole frame. The argument
    // is the point spacing (the longest mesh edge).
    opencv_threads();
    // A float map of 1.0 everywhere makes the whole frame the mesh region; BM_PolygonMeshEdge
    // passes the 8-bit silhouette instead.
    const cv::Mat ones(kH, kW, CV_32FC1, cv::Scalar(1.0f));
    cv::Mat canvas(kH, kW, CV_8UC3);
    // Seeded once with a constant, so each run of the benchmark starts from the same generator
    // state.
    MeshRng rng(1);
    const MeshParams p{kW, kH, 10, static_cast<double>(state.range(0))};
    MeshStats s;
    for (auto _ : state) {
        // Keeps the lines of one mesh from piling up under the next. The clearing is part of the
        // measured time.
        canvas.setTo(cv::Scalar::all(0));
        s = draw_polygon_mesh(canvas, ones, p, rng);
    }
    // s is overwritten in each iteration, so the counters describe the last mesh drawn.
    state.counters["points"] = s.unique_points;
    state.counters["triangles"] = s.triangles;
}
// Each Arg is a separate run that reads its value through state.range(0). The library appends the
// value to the name, as in BM_PolygonMesh/1280x720/8.
BENCHMARK(BM_PolygonMesh)
    ->Name("BM_PolygonMesh/1280x720")
    ->Arg(8)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond);

static void BM_MeshTriangulation(benchmark::State& state) {
    // The triangulation alone, on the points of the densest Full mesh.
    const cv::Mat ones(kH, kW, CV_32FC1, cv::Scalar(1.0f));
    MeshRng rng(1);
    const MeshParams p{kW, kH, 10, 8};
    std::vector<cv::Point> points;
    // Seed and parameters equal those of BM_PolygonMesh with argument 8. The points are made once,
    // before the loop, so every iteration triangulates the same set.
    mesh_points(ones, p, rng, points);
    std::vector<cv::Vec6f> triangles;
    for (auto _ : state) {
        delaunay_triangles(points, kW, kH, triangles);
        benchmark::DoNotOptimize(triangles.data());
    }
    state.counters["points"] = static_cast<double>(points.size());
    state.counters["triangles"] = static_cast<double>(triangles.size());
}
// The closing 8 is plain text in the name, matching the spacing fixed in the parameters; this
// benchmark takes no argument.
BENCHMARK(BM_MeshTriangulation)
    ->Name("BM_MeshTriangulation/1280x720/8")
    ->Unit(benchmark::kMillisecond);

static void BM_PolygonMeshEdge(benchmark::State& state) {
    // Edge mode on a body-sized silhouette.
    opencv_threads();
    const cv::Mat mask = silhouette();
    cv::Mat canvas(kH, kW, CV_8UC3);
    MeshRng rng(1);
    const MeshParams p{kW, kH, 10, static_cast<double>(state.range(0))};
    for (auto _ : state) {
        canvas.setTo(cv::Scalar::all(0));
        benchmark::DoNotOptimize(draw_polygon_mesh(canvas, mask, p, rng));
    }
}
BENCHMARK(BM_PolygonMeshEdge)
    ->Name("BM_PolygonMeshEdge/1280x720")
    ->Arg(8)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond);

namespace {
// Draws an opaque ring on a fully transparent square. For side 1000 the radius is 400 and the
// stroke 125, so the ring reaches about 462 from the centre and stays inside the image, with a
// transparent hole in its middle.
cv::Mat test_logo(int side) {
    cv::Mat logo(side, side, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::circle(logo, {side / 2, side / 2}, side * 2 / 5, cv::Scalar(40, 200, 250, 255), side / 8,
               cv::LINE_AA);
    return logo;
}
} // namespace

static void BM_LogoComposite(benchmark::State& state) {
    // A 1000 x 1000 stored logo drawn 188 x 188: blend of the visible part,
    // the scaled sprite taken from the cache.
    opencv_threads();
    // The logo is drawn onto the same frame again and again. Nothing restores the frame between
    // iterations, so no copy adds to the measured time.
    cv::Mat frame = test_frame();
    const std::vector<cv::Mat> frames{test_logo(1000)};
    SpriteCache cache;
    const SpriteDraw d{640, 360, 188, 188, 0.8, true};
    for (auto _ : state)
        benchmark::DoNotOptimize(draw_logo(frame, frames, 0.0, d, cache));
}
BENCHMARK(BM_LogoComposite)->Name("BM_LogoComposite/1280x720")->Unit(benchmark::kMicrosecond);

static void BM_LogoCompositeResize(benchmark::State& state) {
    // The same with the sprite resized on every call (a size that changes
    // every frame, as under hand placement).
    opencv_threads();
    cv::Mat frame = test_frame();
    const std::vector<cv::Mat> frames{test_logo(1000)};
    SpriteCache cache;
    int i = 0;
    for (auto _ : state) {
        // i & 1 alternates between 0 and 1, so the side runs 188, 189, 188 and so on, and never
        // equals that of the call before.
        const int side = 188 + (i++ & 1);
        benchmark::DoNotOptimize(
            draw_logo(frame, frames, 0.0, {640, 360, side, side, 0.8, true}, cache));
    }
}
BENCHMARK(BM_LogoCompositeResize)
    ->Name("BM_LogoCompositeResize/1280x720")
    ->Unit(benchmark::kMicrosecond);

static void BM_OverlayComposite(benchmark::State& state) {
    // A full-height overlay (700 px tall) at 0.3 opacity.
    opencv_threads();
    cv::Mat frame = test_frame();
    cv::Mat overlay(1080, 1920, CV_8UC4, cv::Scalar(200, 80, 20, 255));
    SpriteCache cache;
    // 1244 x 700 keeps the shape of the 1920 x 1080 source: 700 * 1920 / 1080 = 1244.4.
    const SpriteDraw d{640, 360, 1244, 700, 0.3, false};
    for (auto _ : state)
        benchmark::DoNotOptimize(draw_user_overlay(frame, true, overlay, d, cache));
}
BENCHMARK(BM_OverlayComposite)->Name("BM_OverlayComposite/1280x720")->Unit(benchmark::kMillisecond);

static void BM_Histogram(benchmark::State& state) {
    opencv_threads();
    const cv::Mat source = test_frame();
    cv::Mat frame = source.clone();
    HistogramScratch sc;
    for (auto _ : state) {
        // The panel is drawn into the frame, so each iteration starts from a fresh copy of the
        // source; otherwise it would work on its own earlier output. Pausing keeps that copy out
        // of the result.
        state.PauseTiming();
        source.copyTo(frame);
        state.ResumeTiming();
        draw_live_histogram(frame, {kH, 255, false}, sc);
    }
}
BENCHMARK(BM_Histogram)->Name("BM_Histogram/1280x720")->Unit(benchmark::kMillisecond);
