// The virtual camera's conversion of each delivered frame to the device's
// format, on one thread (the render thread does it every tick). The minimum
// over the repetitions is the figure least disturbed by other work on the
// machine.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

#include "platform/yuyv.h"

namespace {

template <void (*Convert)(const cv::Mat&, std::uint8_t*, int)>
void convert_frames(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    cv::Mat bgr(h, w, CV_8UC3);
    cv::randu(bgr, 0, 256);
    std::vector<std::uint8_t> out(static_cast<size_t>(2 * w) * h);
    for (auto _ : state) {
        Convert(bgr, out.data(), 2 * w);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

double minimum(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void BM_BgrToYuyv(benchmark::State& state) {
    convert_frames<lumivane::platform::bgr_to_yuyv>(state);
}
// Machines without the extensions chosen at run time.
void BM_BgrToYuyvBaseline(benchmark::State& state) {
    convert_frames<lumivane::platform::bgr_to_yuyv_baseline>(state);
}

BENCHMARK(BM_BgrToYuyv)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BgrToYuyvBaseline)
    ->Args({1280, 720})
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->Unit(benchmark::kMillisecond);

} // namespace
