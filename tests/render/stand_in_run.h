#pragma once

// The stand-in camera playing a generated clip, a generated matting model and
// the real render loop delivering into the recording sink.
#include "capture/matting_session.h"
#include "capture/threaded_camera.h"
#include "platform/capture_device.h"
#include "render/render_thread.h"
#include "render/threaded_camera_source.h"
#include "test_support.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace lumivane::test {

inline std::filesystem::path matting_test_model() {
    return binary_dir() / "test-models" / "matting_test_fp32.onnx";
}

// 30 frames of a disc of `person` moving right over `room`; empty when the
// clip cannot be written.
inline std::string write_disc_clip(const std::filesystem::path& file, int w, int h,
                                   const cv::Scalar& room, const cv::Scalar& person) {
    cv::VideoWriter writer(file.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                           {w, h});
    if (!writer.isOpened())
        return {};
    for (int i = 0; i < 30; ++i) {
        cv::Mat frame(h, w, CV_8UC3, room);
        cv::circle(frame, {100 + 4 * i, 120}, 50, person, -1);
        writer.write(frame);
    }
    return file.string();
}

struct StandInRun {
    std::filesystem::path sink; // the recording sink's folder
    std::string console;        // what the run printed
    bool loop_stopped = false;
    bool outputs_closed = false;
};

// Frames the recording sink has counted so far (0 before its first count).
inline long long sink_frame_count(const std::filesystem::path& sink) {
    std::ifstream f(sink / "frames.txt");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("frames=", 0) == 0)
            return std::atoll(line.c_str() + 7);
    return 0;
}

// Plays `clip` at w x h through the model and the loop into `dir`/sink for at
// least 2.5 s and until the sink has counted `min_frames` (sanitizer builds
// start slowly; at most 60 s), then shuts down in the program's order: the
// loop, the camera, the virtual camera. `configure` adjusts the render state
// and the services first.
inline StandInRun run_stand_in_to_sink(
    const std::filesystem::path& dir, const std::string& clip, int w, int h,
    const std::function<void(render::RenderState&, render::Services&)>& configure = {},
    long long min_frames = 62) {
    StandInRun run;
    run.sink = dir / "sink";
    ::setenv(platform::kCameraSourceEnv, clip.c_str(), 1);
    ::setenv("LUMIVANE_VCAM_SINK", run.sink.c_str(), 1);

    testing::internal::CaptureStdout();
    auto session = capture::create_matting_session(matting_test_model().string(), {},
                                                   {{"CPUExecutionProvider", {}}});
    capture::ThreadedCamera camera(
        {.src = platform::kStandInCameraIndex, .ai_session = session, .out_w = w, .out_h = h});
    camera.set_ai_size(w, h);
    camera.start();

    render::RenderState state;
    state.inputs.sizes.publish({{w, h}, {w, h}});
    render::ThreadedCameraSource source(camera);
    render::Services services = render::default_services();
    services.post_to_main = [](std::function<void()>) {}; // no event loop here
    if (configure)
        configure(state, services);
    render::RenderThread thread(state, source, common::SystemClock::instance(), services);
    thread.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sink_frame_count(run.sink) < min_frames && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run.loop_stopped = thread.stop();
    camera.stop();
    run.outputs_closed = thread.close_outputs();
    run.console = testing::internal::GetCapturedStdout();
    ::unsetenv(platform::kCameraSourceEnv);
    ::unsetenv("LUMIVANE_VCAM_SINK");
    return run;
}

} // namespace lumivane::test
