// One script node of the custom filter graph at 1280 x 720: the per-node cost
// of a pass-through script (the GIL, the frame handed over without a copy,
// the result checked and copied into the node's buffer), against the bare
// copy of one frame.
#include "render/custom_graph.h"
#include "scripting/filter_host.h"
#include "scripting/interpreter.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace lumivane;

std::shared_ptr<scripting::PyFilter> pass_through() {
    static std::shared_ptr<scripting::PyFilter> filter = [] {
        const auto dir = std::filesystem::temp_directory_path() / "lumivane-bench-filters";
        std::filesystem::create_directories(dir);
        scripting::start_interpreter({dir / "python", {}});
        const auto path = dir / "pass_through.py";
        std::ofstream(path) << "class CustomFilter:\n"
                               "    name = 'Pass'\n"
                               "    def apply(self, frame, mask, hands, eyes):\n"
                               "        return frame\n";
        return scripting::PyFilter::load_script(path, "custom_node_bench", true);
    }();
    return filter;
}

void BM_FilterHost(benchmark::State& state) {
    const int w = 1280, h = 720;
    auto filter = pass_through();
    scripting::Pipeline p;
    p.topology.push_back({"group_python_1", filter, {"group_input"}, "Python"});
    p.active_custom_scripts.push_back(filter);
    render::GraphLayers layers;
    layers.standard_final = cv::Mat(h, w, CV_8UC3);
    cv::randu(layers.standard_final, 0, 256);
    for (cv::Mat* m : {&layers.bg_live, &layers.fg_b, &layers.bg_b, &layers.alpha_3c,
                       &layers.inv_alpha_3c, &layers.plugin_scratch, &layers.custom_final})
        m->create(h, w, CV_8UC3);
    render::GraphBuffers buffers;
    const cv::Mat mask(h, w, CV_8UC1, cv::Scalar(255));
    for (auto _ : state) {
        scripting::ScriptFrame frame;
        frame.mask = mask;
        benchmark::DoNotOptimize(render::run_graph(p, layers, buffers, frame, 1.0).data);
    }
}
BENCHMARK(BM_FilterHost)->Name("BM_FilterHost/1280x720")->Unit(benchmark::kMillisecond);

// The graph's own copies around the script, for comparison: the result into the
// node's buffer and the node's buffer into the graph's result.
void BM_FilterHostFrameCopies(benchmark::State& state) {
    cv::Mat a(720, 1280, CV_8UC3), b(720, 1280, CV_8UC3), c(720, 1280, CV_8UC3);
    cv::randu(a, 0, 256);
    for (auto _ : state) {
        a.copyTo(b);
        b.copyTo(c);
        benchmark::DoNotOptimize(c.data);
    }
}
BENCHMARK(BM_FilterHostFrameCopies)->Unit(benchmark::kMillisecond);

} // namespace
