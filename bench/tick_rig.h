#pragma once

// Pieces the whole-tick benchmarks share: a camera that hands over one frame
// and a soft person mask, a sink that takes the frame, a clock that skips the
// pacing wait, and the process's CPU share over a run.
#include "common/clock.h"
#include "platform/virtual_camera.h"
#include "render/frame_source.h"
#include "render/render_context.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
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

// A camera that never has a frame, for stages fed their frames by hand.
class NoCamera final : public render::FrameSource {
public:
    render::CameraRead read() override { return {}; }
    void inject_frame(const cv::Mat&) override {}
};

// Services whose virtual camera is a NullSink of the asked size.
inline render::Services null_sink_services() {
    render::Services services;
    services.open_virtual_camera = [](int w, int h, double) {
        return std::make_unique<NullSink>(w, h);
    };
    return services;
}

// A 2 x 2 x 2 cube in `folder` under the temporary folder, its faces in three
// library colours or, without the library, in the caller's colour.
inline std::filesystem::path write_cube(const std::string& folder, bool with_materials) {
    const auto dir = std::filesystem::temp_directory_path() / folder;
    std::filesystem::create_directories(dir);
    if (with_materials)
        std::ofstream(dir / "cube.mtl")
            << "newmtl a\nKd 1 0 0\nnewmtl b\nKd 0 1 0\nnewmtl c\nKd 0 0 1\n";
    const char* m[3] = {"", "", ""};
    if (with_materials) {
        m[0] = "usemtl a\n";
        m[1] = "usemtl b\n";
        m[2] = "usemtl c\n";
    }
    std::ofstream(dir / "cube.obj")
        << (with_materials ? "mtllib cube.mtl\n" : "")
        << "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\n"
           "v 1 1 1\nv -1 1 1\nvn 0 0 1\nvn 0 0 -1\nvn 1 0 0\nvn -1 0 0\nvn 0 1 0\nvn 0 -1 0\n"
        << m[0] << "f 5//1 6//1 7//1 8//1\nf 2//2 1//2 4//2 3//2\n"
        << m[1] << "f 6//3 2//3 3//3 7//3\nf 1//4 5//4 8//4 4//4\n"
        << m[2] << "f 8//5 7//5 3//5 4//5\nf 1//6 2//6 6//6 5//6\n";
    return dir / "cube.obj";
}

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
