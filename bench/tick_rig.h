#pragma once

// Pieces the whole-tick benchmarks share: a camera that hands over one frame
// and a soft person mask, a sink that takes the frame, a clock that skips the
// pacing wait, and the process's CPU share over a run.
#include "common/clock.h"
#include "platform/virtual_camera.h"
#include "render/frame_source.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <string>
#include <sys/resource.h>

namespace lumivane::bench {

// A random picture and an elliptic person, softened, copied out every read.
class SubjectCamera final : public render::FrameSource {
public:
    SubjectCamera(int w, int h) : frame_(h, w, CV_8UC3), mask_(h, w, CV_8UC1, cv::Scalar(0)) {
        cv::randu(frame_, 0, 256);
        cv::ellipse(mask_, {w / 2, h / 2}, {w / 5, h * 9 / 20}, 0, 0, 360, cv::Scalar(255), -1);
        cv::GaussianBlur(mask_, mask_, {31, 31}, 0);
    }
    render::CameraRead read() override {
        frame_.copyTo(frame_buf_);
        mask_.copyTo(mask_buf_);
        return {true, frame_buf_, mask_buf_};
    }
    void inject_frame(const cv::Mat&) override {}
    cv::Mat& mask() { return mask_; }

private:
    cv::Mat frame_, mask_, frame_buf_, mask_buf_;
};

class NullSink final : public platform::VirtualCamera {
public:
    NullSink(int w, int h) : w_(w), h_(h) {}
    std::string device() const override { return "bench"; }
    int width() const override { return w_; }
    int height() const override { return h_; }
    void send(const cv::Mat& bgr) override { benchmark::DoNotOptimize(bgr.data[bgr.total() / 2]); }
    void close() override {}

private:
    int w_, h_;
};

// Real time, with every sleep skipped.
class SkipClock final : public common::Clock {
public:
    double now() const override { return common::SystemClock::instance().now() + skipped_; }
    void sleep_for(double seconds) override {
        if (seconds > 0)
            skipped_ += seconds;
    }

private:
    double skipped_ = 0.0;
};

// Processor time of the whole process, user and system, in seconds.
inline double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// Reports the process's CPU share over a stretch of wall time (1.0 is one core
// kept busy) and runs a second over wall time, which counts the workers too.
class CpuShare {
public:
    CpuShare() : cpu_(process_cpu_seconds()), wall_(std::chrono::steady_clock::now()) {}
    void report(benchmark::State& state) const {
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        state.counters["cpu_cores"] = wall > 0 ? (process_cpu_seconds() - cpu_) / wall : 0;
        state.counters["runs/s"] = wall > 0 ? static_cast<double>(state.iterations()) / wall : 0;
    }

private:
    double cpu_;
    std::chrono::steady_clock::time_point wall_;
};

} // namespace lumivane::bench
