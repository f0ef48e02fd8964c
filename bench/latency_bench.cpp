// End-to-end latency with the benchmark model: a 30 fps camera stamps each
// frame when it is captured, the real camera object mattes it, the real render
// thread composites it and the sink stamps its delivery.
#include "capture/native_capture.h"
#include "capture/threaded_camera.h"
#include "common/clock.h"
#include "matting_load.h"
#include "platform/fake_capture.h"
#include "platform/virtual_camera.h"
#include "render/render_thread.h"
#include "render/threaded_camera_source.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace lumivane;
using Clock = std::chrono::steady_clock;

// Capture and delivery times, keyed by the frame number the camera wrote
// into the first pixel of each frame.
struct Stamps {
    std::mutex mutex;
    std::map<long long, Clock::time_point> captured;
    long long last_read = -1; // frame number of the pair the loop read last
    std::vector<double> output_ms, mask_age_ms;
};

long long frame_number(const cv::Mat& frame) {
    if (frame.empty() || frame.type() != CV_8UC3)
        return -1;
    const cv::Vec3b p = frame.at<cv::Vec3b>(0, 0);
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

// The camera object as the loop sees it, noting which frame each read gave.
class StampedSource final : public render::FrameSource {
public:
    StampedSource(capture::ThreadedCamera& camera, Stamps& stamps)
        : inner_(camera), stamps_(stamps) {}
    render::CameraRead read() override {
        auto r = inner_.read();
        std::lock_guard lock(stamps_.mutex);
        stamps_.last_read = frame_number(r.frame);
        return r;
    }
    void inject_frame(const cv::Mat& f) override { inner_.inject_frame(f); }
    int mask_shift_x() const override { return inner_.mask_shift_x(); }
    bool camera_failed() const override { return inner_.camera_failed(); }
    bool is_switching() const override { return inner_.is_switching(); }
    double last_ai_ms() const override { return inner_.last_ai_ms(); }
    double last_ai_onnx_ms() const override { return inner_.last_ai_onnx_ms(); }
    std::optional<long long> ai_frame_count() const override { return inner_.ai_frame_count(); }

private:
    render::ThreadedCameraSource inner_;
    Stamps& stamps_;
};

// Stamps each delivered frame against the capture of the pair it was made from.
class StampingSink final : public platform::VirtualCamera {
public:
    StampingSink(int w, int h, Stamps& stamps) : w_(w), h_(h), stamps_(stamps) {}
    std::string device() const override { return "bench"; }
    int width() const override { return w_; }
    int height() const override { return h_; }
    void send(const cv::Mat& bgr) override {
        benchmark::DoNotOptimize(bgr.data);
        const auto now = Clock::now();
        std::lock_guard lock(stamps_.mutex);
        const auto it = stamps_.captured.find(stamps_.last_read);
        if (it == stamps_.captured.end())
            return;
        const double ms = std::chrono::duration<double, std::milli>(now - it->second).count();
        stamps_.output_ms.push_back(ms);
        // The camera publishes a frame only with the mask made from it, so
        // the mask is as old as the frame.
        stamps_.mask_age_ms.push_back(ms);
    }
    void close() override {}

private:
    int w_, h_;
    Stamps& stamps_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void end_to_end(benchmark::State& state, const capture::SessionSettings& settings) {
    const std::string missing = bench::missing_model_reason();
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    const int w = 1280, h = 720;
    const int ai_w = static_cast<int>(state.range(0)), ai_h = static_cast<int>(state.range(1));
    Stamps stamps;
    const auto start = Clock::now();
    const auto frame_interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30.0));
    cv::Mat scene(h, w, CV_8UC3);
    cv::randu(scene, cv::Scalar::all(0), cv::Scalar::all(255));
    auto devices = std::make_shared<platform::FakeCaptureSource>();
    platform::FakeCameraScript script;
    script.width = w;
    script.height = h;
    // A camera at 30 fps: frame n is there at start + n / 30.
    script.frame_maker = [&](long long n) {
        std::this_thread::sleep_until(start + n * frame_interval);
        cv::Mat f = scene.clone();
        f.at<cv::Vec3b>(0, 0) = cv::Vec3b(n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff);
        std::lock_guard lock(stamps.mutex);
        stamps.captured[n] = Clock::now();
        return f;
    };
    devices->add_camera(platform::kStandInCameraIndex, script);

    auto session = capture::create_matting_session(bench::benchmark_model().string(),
                                                   settings,
                                                   {{"CPUExecutionProvider", {}}});
    capture::CameraServices services;
    services.devices = devices;
    services.plan = capture::linux_negotiation_plan;
    capture::ThreadedCamera camera({.src = platform::kStandInCameraIndex,
                                    .ai_session = session,
                                    .out_w = w,
                                    .out_h = h,
                                    .target_w = w,
                                    .target_h = h},
                                   services);
    camera.set_ai_size(ai_w, ai_h);
    camera.start();

    render::RenderState render_state;
    render_state.inputs.sizes.publish({{w, h}, {w, h}});
    StampedSource source(camera, stamps);
    render::Services render_services;
    render_services.post_to_main = [](std::function<void()>) {};
    render_services.open_virtual_camera = [&](int ow, int oh, double) {
        return std::make_unique<StampingSink>(ow, oh, stamps);
    };
    render::RenderThread thread(render_state, source, common::SystemClock::instance(),
                                render_services);
    const long long runs_before = camera.ai_frame_count.load();
    thread.start();
    // The first second warms up; then every delivered frame counts.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    {
        std::lock_guard lock(stamps.mutex);
        stamps.output_ms.clear();
        stamps.mask_age_ms.clear();
    }
    const auto measured_from = Clock::now();
    const long long runs_from = camera.ai_frame_count.load();
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::seconds(6));
    const double wall = std::chrono::duration<double>(Clock::now() - measured_from).count();
    const long long runs = camera.ai_frame_count.load() - runs_from;
    thread.stop();
    camera.stop();
    thread.close_outputs();
    benchmark::DoNotOptimize(runs_before);

    std::lock_guard lock(stamps.mutex);
    state.counters["output_p50_ms"] = percentile(stamps.output_ms, 0.5);
    state.counters["output_p95_ms"] = percentile(stamps.output_ms, 0.95);
    state.counters["mask_age_p50_ms"] = percentile(stamps.mask_age_ms, 0.5);
    state.counters["mask_age_p95_ms"] = percentile(stamps.mask_age_ms, 0.95);
    state.counters["delivered/s"] = static_cast<double>(stamps.output_ms.size()) / wall;
    state.counters["matting_runs/s"] = static_cast<double>(runs) / wall;
}

void BM_EndToEndLatency(benchmark::State& state) {
    end_to_end(state, {});
}

// The same with the model's parts on the given threads: encoder, decoder and
// head (0 for the first two: the model whole; 0 head: the decoder whole), the
// model rewritten for the CPU or as its file has it.
void BM_EndToEndLatencyParts(benchmark::State& state) {
    capture::SessionSettings s;
    s.cpu.encoder_threads = static_cast<int>(state.range(2));
    s.cpu.decoder_threads = static_cast<int>(state.range(3));
    s.cpu.head_threads = static_cast<int>(state.range(4));
    s.cpu.split_model = s.cpu.encoder_threads > 0 || s.cpu.decoder_threads > 0;
    s.cpu.rewrite_for_cpu = state.range(5) != 0;
    end_to_end(state, s);
}

} // namespace

BENCHMARK(BM_EndToEndLatency)
    ->ArgNames({"ai_w", "ai_h"})
    ->Args({640, 360})
    ->Args({960, 540})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEndLatencyParts)
    ->ArgNames({"ai_w", "ai_h", "enc", "dec", "head", "rewrite"})
    ->Args({640, 360, 0, 0, 0, 1})
    ->Args({640, 360, 0, 0, 0, 0})
    ->Args({640, 360, 5, 5, 0, 1})
    ->Args({640, 360, 3, 7, 0, 1})
    ->Args({640, 360, 3, 3, 4, 1})
    ->Args({640, 360, 5, 3, 2, 0})
    ->Args({640, 360, 4, 3, 3, 1})
    ->Args({640, 360, 4, 4, 4, 1})
    ->Args({640, 360, 3, 4, 5, 1})
    ->Args({640, 360, 5, 3, 2, 1})
    ->Args({640, 360, 5, 2, 2, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
