// Matting step cost: everything around the model run, and the whole step with
// a model of the real one's structure and size.
#include "capture/matting.h"
#include "capture/matting_session.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace lumivane::capture;

cv::Mat test_frame() {
    cv::Mat frame(720, 1280, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::rectangle(frame, cv::Rect(400, 100, 480, 620), cv::Scalar(40, 60, 220), cv::FILLED);
    return frame;
}

// Answers at once with prepared outputs, so only the work around the model is timed.
class PreparedSession final : public MattingSession {
public:
    PreparedSession(int w, int h, bool half) {
        const std::string t = half ? "tensor(float16)" : "tensor(float)";
        inputs_ = {{"src", t}, {"r1i", t}, {"r2i", t},
                   {"r3i", t}, {"r4i", t}, {"downsample_ratio", "tensor(float)"}};
        cv::Mat alpha(h, w, CV_32F);
        cv::randu(alpha, 0.0f, 1.0f);
        cv::GaussianBlur(alpha, alpha, cv::Size(31, 31), 0);
        Tensor pha = Tensor::from_float({1, 1, h, w}, alpha.reshape(1, 1).clone());
        if (half)
            pha = pha.converted(ElementType::Float16);
        Tensor state = Tensor::zeros({1, 16, h / 4, w / 4});
        if (half)
            state = state.converted(ElementType::Float16);
        outputs_ = {pha, pha, state, state, state, state};
    }
    const std::vector<InputInfo>& inputs() const override { return inputs_; }
    const std::vector<std::string>& providers() const override { return providers_; }
    std::vector<Tensor> run(const std::vector<NamedTensor>& feeds) override {
        benchmark::DoNotOptimize(feeds.data());
        return outputs_;
    }

private:
    std::vector<InputInfo> inputs_;
    std::vector<Tensor> outputs_;
    std::vector<std::string> providers_{"CPUExecutionProvider"};
};

// The camera object's default ratio.
constexpr double kDownsample = 0.65;

// One matting step as the thread makes it, from taking the frame copy to the
// mask at the output size.
void matting_step(benchmark::State& state, MattingSession& session, int w, int h) {
    const cv::Mat latest_raw = test_frame();
    cv::Mat resized, input;
    RecTensors rec = zero_rec();
    MattingMemory memory;
    const MaskTuning tuning; // the defaults
    auto& clock = lumivane::common::SystemClock::instance();
    for (auto _ : state) {
        cv::Mat frame = latest_raw.clone();
        frame_to_input(frame, w, h, declared_type(session.inputs(), "src"), resized, input);
        const Tensor src = input_tensor(w, h, input);
        MattingRunResult r = run_matting(session, src, w, h, kDownsample, tuning,
                                         cv::Size(1280, 720), rec, memory, clock);
        if (r.failed) {
            state.SkipWithError("the matting run failed");
            break;
        }
        benchmark::DoNotOptimize(r.mask.data);
    }
}

void BM_MattingPrePost(benchmark::State& state, int w, int h, bool half) {
    cv::setNumThreads(1);
    PreparedSession session(w, h, half);
    matting_step(state, session, w, h);
}

// The benchmark model written by scripts/make_test_models --benchmark.
std::filesystem::path benchmark_model() {
    if (const char* p = std::getenv("LUMIVANE_BENCH_MODEL"))
        return p;
    return std::filesystem::path(LUMIVANE_BENCH_BINARY_DIR) / "test-models" /
           "matting_bench_fp32.onnx";
}

void BM_MattingStep(benchmark::State& state, int w, int h) {
    cv::setNumThreads(1);
    const auto path = benchmark_model();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(("benchmark model missing: " + path.string() +
                             " (scripts/make_test_models --benchmark <folder>)")
                                .c_str());
        return;
    }
    auto session =
        create_matting_session(path.string(), SessionSettings{}, {{"CPUExecutionProvider", {}}});
    matting_step(state, *session, w, h);
}

} // namespace

BENCHMARK_CAPTURE(BM_MattingPrePost, 640x360, 640, 360, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MattingPrePost, 960x540, 960, 540, false)->Unit(benchmark::kMillisecond);
// The CPU choice on a card without RTX runs the half-precision file.
BENCHMARK_CAPTURE(BM_MattingPrePost, 640x360_half, 640, 360, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MattingPrePost, 960x540_half, 960, 540, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MattingStep, 640x360, 640, 360)->Unit(benchmark::kMillisecond)->MinTime(3.0);
