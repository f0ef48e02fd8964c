// The capture thread's work per decoded frame: bring it into the reusable
// working buffer (copy or nearest resize), publish it, wake the matting thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "capture/native_capture.h"
#include "capture/threaded_camera.h"
#include "common/clock.h"
#include "platform/fake_capture.h"

namespace {

using lumivane::capture::ThreadedCamera;

void capture_intake(benchmark::State& state, int src_w, int src_h) {
    auto source = std::make_shared<lumivane::platform::FakeCaptureSource>();
    source->add_camera(0, {});
    lumivane::common::FakeClock clock;
    lumivane::capture::CameraServices services;
    services.devices = source;
    services.clock = &clock;
    services.plan = lumivane::capture::linux_negotiation_plan;
    // The negotiation's console lines are not part of the figure.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    ThreadedCamera camera({.out_w = 1280, .out_h = 720}, services);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);

    cv::Mat raw(src_h, src_w, CV_8UC3);
    cv::randu(raw, 0, 255);
    for (auto _ : state) {
        camera.intake_frame(raw);
        camera.new_frame_event.clear();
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
