// The creative tab's render stages at 1280 x 720: the subject edges with each
// detector, and the mesh blend on the hidden GL context (Mesa's software
// rasteriser here: upload, one quad, read-back).
#include "effects/subject_edges.h"
#include "render/gl_context.h"
#include "render/mesh_composite.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace lumivane;

// A noisy picture with a soft person-shaped mask.
struct Picture {
    cv::Mat frame, mask;
    Picture(int w, int h) : frame(h, w, CV_8UC3), mask(h, w, CV_8UC1, cv::Scalar(0)) {
        cv::randu(frame, 0, 256);
        cv::GaussianBlur(frame, frame, {9, 9}, 0);
        cv::ellipse(mask, {w / 2, h / 2}, {w / 5, h * 9 / 20}, 0, 0, 360, cv::Scalar(255), -1);
        cv::GaussianBlur(mask, mask, {31, 31}, 0);
    }
};

// `busy`: the subject is fine-grained noise, as the every-layer tick shows it
// (edges and near-edges all over it). At the render loop's thread count.
void BM_SubjectEdges(benchmark::State& bench, const std::string& method, bool busy) {
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3);
    Picture p(1280, 720);
    if (busy) {
        cv::Mat grain(p.frame.size(), CV_8UC3);
        cv::randu(grain, 0, 256);
        cv::GaussianBlur(grain, grain, {3, 3}, 0);
        grain.copyTo(p.frame, p.mask);
    }
    effects::EdgeParams params;
    params.edge_method = method;
    effects::EdgeScratch scratch;
    cv::Mat frame;
    for (auto _ : bench) {
        p.frame.copyTo(frame);
        effects::draw_subject_edges(frame, p.mask, params, scratch);
        benchmark::DoNotOptimize(frame.data);
    }
    cv::setNumThreads(threads);
}

const auto* edges_canny =
    benchmark::RegisterBenchmark("BM_SubjectEdges/1280x720", BM_SubjectEdges, "Canny", false)
        -> Unit(benchmark::kMillisecond);
const auto* edges_canny_busy =
    benchmark::RegisterBenchmark("BM_SubjectEdges/1280x720/busy", BM_SubjectEdges, "Canny", true)
        -> Unit(benchmark::kMillisecond);
const auto* edges_sobel =
    benchmark::RegisterBenchmark("BM_SubjectEdges/1280x720/Sobel", BM_SubjectEdges, "Sobel", false)
        -> Unit(benchmark::kMillisecond);
const auto* edges_scharr =
    benchmark::RegisterBenchmark("BM_SubjectEdges/1280x720/Scharr", BM_SubjectEdges, "Scharr",
                                 false) -> Unit(benchmark::kMillisecond);
const auto* edges_laplacian =
    benchmark::RegisterBenchmark("BM_SubjectEdges/1280x720/Laplacian", BM_SubjectEdges, "Laplacian",
                                 false) -> Unit(benchmark::kMillisecond);

void BM_MeshComposite(benchmark::State& bench, bool full, std::uint64_t layer_generation) {
    if (!render::init_glfw_on_main_thread()) {
        bench.SkipWithError("no display for GLFW");
        return;
    }
    render::GlBackend& gl = render::glfw_backend();
    std::unique_ptr<render::GlWindow> window = gl.create_hidden_window(1280, 720);
    if (!window) {
        bench.SkipWithError("no hidden window");
        return;
    }
    window->make_current();
    const unsigned program = gl.build_mesh_program();
    Picture p(1280, 720);
    cv::Mat layer(720, 1280, CV_8UC3, cv::Scalar::all(0)), region;
    render::mesh_region(p.mask, full, region);
    effects::MeshParams mp;
    mp.w = 1280;
    mp.h = 720;
    effects::MeshRng rng(7);
    effects::draw_polygon_mesh(layer, region, mp, rng);
    render::MeshCompositor compositor;
    cv::Mat frame;
    for (auto _ : bench) {
        p.frame.copyTo(frame);
        window->make_current();
        compositor.composite(frame, layer, p.mask, 1.0f, full, program, window.get(),
                             layer_generation);
        benchmark::DoNotOptimize(frame.data);
    }
}

// A layer without a number is scanned every time; the stage numbers its
// layers, so that a layer shown again (two ticks of three) has its line
// pixels found once.
const auto* mesh_edge = benchmark::RegisterBenchmark("BM_MeshComposite/1280x720", BM_MeshComposite,
                                                     false, 0) -> Unit(benchmark::kMillisecond);
const auto* mesh_full =
    benchmark::RegisterBenchmark("BM_MeshComposite/1280x720/full", BM_MeshComposite, true, 0)
        -> Unit(benchmark::kMillisecond);
const auto* mesh_full_kept =
    benchmark::RegisterBenchmark("BM_MeshComposite/1280x720/full/kept_layer", BM_MeshComposite,
                                 true, 1) -> Unit(benchmark::kMillisecond);

} // namespace
