#include "matting_load.h"

#include "capture/matting.h"
#include "common/clock.h"
#include "platform/thread_priority.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdlib>

namespace lumivane::bench {

std::filesystem::path benchmark_model() {
    if (const char* p = std::getenv("LUMIVANE_BENCH_MODEL"))
        return p;
    return std::filesystem::path(LUMIVANE_BENCH_BINARY_DIR) / "test-models" /
           "matting_bench_fp32.onnx";
}

std::string missing_model_reason() {
    const auto path = benchmark_model();
    if (std::filesystem::exists(path))
        return {};
    return "benchmark model missing: " + path.string() +
           " (scripts/make_test_models --benchmark <folder>)";
}

MattingLoad::MattingLoad(int w, int h, capture::SessionSettings settings)
    : start_(std::chrono::steady_clock::now()) {
    why_not_ = missing_model_reason();
    if (!why_not_.empty())
        return;
    auto session = capture::create_matting_session(benchmark_model().string(), settings,
                                                   {{"CPUExecutionProvider", {}}});
    const int niceness = settings.cpu.worker_niceness;
    thread_ = std::thread([this, session, w, h, niceness] { loop(session, w, h, niceness); });
}

MattingLoad::~MattingLoad() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

bool MattingLoad::or_skip(benchmark::State& state) const {
    if (running())
        return true;
    state.SkipWithError(why_not_.c_str());
    return false;
}

void MattingLoad::report(benchmark::State& state) const {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    state.counters["matting_runs/s"] = wall > 0 ? static_cast<double>(runs_.load()) / wall : 0;
}

// The matting thread's step: frame to tensor, bound run with the state fed
// back, mask refined and resized.
void MattingLoad::loop(std::shared_ptr<capture::MattingSession> session, int w, int h,
                       int niceness) {
    using namespace capture;
    platform::lower_current_thread_priority(niceness);
    cv::Mat frame(720, 1280, CV_8UC3), resized, input;
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
    RecTensors rec = zero_rec();
    MattingMemory memory;
    std::array<std::shared_ptr<RecurrentState>, 2> stores{std::make_shared<RecurrentState>(),
                                                          std::make_shared<RecurrentState>()};
    int turn = 0;
    auto& clock = common::SystemClock::instance();
    const ElementType type = declared_type(session->inputs(), "src");
    while (!stop_.load()) {
        frame_to_input(frame.clone(), w, h, type, resized, input);
        const auto r = run_matting(*session, input_tensor(w, h, input), w, h, 0.65, MaskTuning{},
                                   cv::Size(1280, 720), rec, memory, clock, stores[turn]);
        if (r.state_in_place)
            turn = 1 - turn;
        ++runs_;
    }
}

} // namespace lumivane::bench
