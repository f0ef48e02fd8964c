// The output while the camera reboots: the camera object over a capture source
// told to fail, the real render loop and the recording sink at 1280 x 720, 20 s
// on the real clock. Ten grab errors start the capture thread's reboot, whose
// reopen takes 3 s. Figures: frames delivered per second over the 20 s and
// over the reboot's own window, and the longest gap between two delivered
// frames. One run is one 20 s iteration; take the median of the repetitions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "../tests/render/fault_rig.h"

namespace {

void BM_OutputWhileTheCameraReboots(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path sink =
        fs::temp_directory_path() / ("lumivane_reboot_bench_" + std::to_string(::getpid()));
    for (auto _ : state) {
        fs::remove_all(sink);
        auto rig = std::make_unique<lumivane::test::FaultRig>(sink, 1280, 720);
        rig->start();
        if (!rig->wait_live(0, 30)) {
            state.SkipWithError("the camera's picture never reached the output");
            break;
        }
        const double t0 = lumivane::test::steady_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double reboot_from = lumivane::test::steady_seconds();
        rig->faulty->set_open_delay(3.0);
        rig->faulty->fail_grabs(10);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rig->wait_for([&] { return rig->camera->has_device(); }, 15);
        rig->faulty->set_open_delay(0.0);
        rig->wait_live(lumivane::test::steady_seconds(), 10);
        const double reboot_to = lumivane::test::steady_seconds();
        std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                      std::chrono::duration<double>(t0 + 20.0 - reboot_to));
        const double t1 = lumivane::test::steady_seconds();
        const auto whole = rig->log.window(t0, t1);
        const auto reboot = rig->log.window(reboot_from, reboot_to);
        rig->stop();
        rig.reset();
        state.counters["fps_20s"] = whole.fps();
        state.counters["fps_reboot"] = reboot.fps();
        state.counters["reboot_s"] = reboot.seconds;
        state.counters["longest_gap_ms"] = whole.longest_gap * 1000.0;
    }
    fs::remove_all(sink);
}

BENCHMARK(BM_OutputWhileTheCameraReboots)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
