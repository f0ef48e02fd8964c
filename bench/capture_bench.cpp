// The capture thread's work per decoded frame: bring it into the reusable
// working buffer (copy or nearest resize), publish it, wake the matting thread.
#include "intake_rig.h"

#include <benchmark/benchmark.h>

namespace {

void capture_intake(benchmark::State& state, int src_w, int src_h) {
    lumivane::bench::IntakeRig rig(src_w, src_h);
    for (auto _ : state) {
        rig.intake();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_CaptureIntake/1280x720", capture_intake, 1280, 720)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_CaptureIntake/1920x1080_to_1280x720", capture_intake, 1920,
                                 1080)
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

} // namespace
