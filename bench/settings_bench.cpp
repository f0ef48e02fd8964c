// Reading and merging a large profile, and clearing a large node graph: both
// must stay linear in their size.
#include "node_editor/pipeline_graph.h"
#include "settings/json_reader.h"
#include "settings/settings_merge.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds a flat object with a comma before each entry but the first: two keys give {"k0": 0,"k1":
// 1}, and zero keys give {}.
std::string profile_text(int keys) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
    return text + "}";
}

void BM_ProfileReadAndMerge(benchmark::State& state) {
    const std::string text = profile_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto read = lumivane::settings::read_json_text(text);
        // The target starts with the same keys as the source, so the merge meets each key on both
        // sides. Making this copy is part of the timed loop.
        lumivane::settings::Json saved = read.doc;
        lumivane::settings::merge_settings(saved, read.doc);
        benchmark::DoNotOptimize(saved);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ProfileReadAndMerge)
    ->Arg(10000)
    ->Arg(80000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ClearAllNodes(benchmark::State& state) {
    using namespace lumivane::node_editor;
    for (auto _ : state) {
        // Clearing empties the graph, so each pass needs a new one; the pause keeps building its
        // nodes out of the figure, which would otherwise include range(0) creations.
        state.PauseTiming();
        PipelineGraph g({});
        for (int i = 1; i <= state.range(0); ++i)
            g.create_node(0, 0, "Mix", "Mix", "group_mix_" + std::to_string(i));
        state.ResumeTiming();
        g.clear_all_nodes();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ClearAllNodes)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
