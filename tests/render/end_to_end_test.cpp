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
#include <fstream>
#include <map>
#include <regex>
#include <thread>

using namespace lumivane;

namespace {

std::string make_clip(const std::filesystem::path& dir) {
    const std::string path = (dir / "person_clip.avi").string();
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, {320, 240});
    if (!writer.isOpened())
        return {};
    for (int i = 0; i < 30; ++i) {
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 30));
        cv::circle(frame, {100 + 4 * i, 120}, 50, cv::Scalar(60, 60, 230), -1);
        writer.write(frame);
    }
    return path;
}

std::map<std::string, double> read_counts(const std::filesystem::path& file) {
    std::map<std::string, double> out;
    std::ifstream f(file);
    std::string line;
    while (std::getline(f, line))
        if (auto eq = line.find('='); eq != std::string::npos)
            out[line.substr(0, eq)] = std::stod(line.substr(eq + 1));
    return out;
}

} // namespace

// The stand-in camera, a generated model, the real loop and the recording
// sink: frames reach the sink at no more than 30 a second, each with its
// telemetry line.
TEST(RenderEndToEnd, StandInCameraToSink) {
    const auto model = test::binary_dir() / "test-models" / "matting_test_fp32.onnx";
    if (!std::filesystem::exists(model))
        GTEST_SKIP() << "no generated test model at " << model;
    test::TempDir tmp;
    const std::string clip = make_clip(tmp.path());
    ASSERT_FALSE(clip.empty());
    ::setenv(platform::kCameraSourceEnv, clip.c_str(), 1);
    const auto sink = tmp.path() / "sink";
    ::setenv("LUMIVANE_VCAM_SINK", sink.c_str(), 1);

    testing::internal::CaptureStdout();
    auto session =
        capture::create_matting_session(model.string(), {}, {{"CPUExecutionProvider", {}}});
    capture::ThreadedCamera camera(
        {.src = platform::kStandInCameraIndex, .ai_session = session, .out_w = 320, .out_h = 240});
    camera.ai_w = 320;
    camera.ai_h = 240;
    camera.start();

    render::RenderState state;
    state.w = 320;
    state.h = 240;
    state.out_w = 320;
    state.out_h = 240;
    render::ThreadedCameraSource source(camera);
    render::Services services = render::default_services();
    services.post_to_main = [](std::function<void()>) {}; // no event loop here
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    services.log_telemetry_cycle = [&](const std::string& s, double) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(s);
    };
    render::RenderThread thread(state, source, common::SystemClock::instance(), services);
    thread.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The shutdown order: the loop, then the camera, then the virtual camera.
    ASSERT_TRUE(thread.stop());
    camera.stop();
    ASSERT_TRUE(thread.close_outputs());
    const std::string out = testing::internal::GetCapturedStdout();
    ::unsetenv(platform::kCameraSourceEnv);
    ::unsetenv("LUMIVANE_VCAM_SINK");

    EXPECT_NE(out.find("SUCCESS: Virtual Camera Started -> sink:"), std::string::npos) << out;
    auto counts = read_counts(sink / "frames.txt");
    ASSERT_GT(counts["frames"], 10) << out;
    const double rate = (counts["frames"] - 1) / counts["seconds"];
    std::cout << "sink: " << counts["frames"] << " frames, " << rate << " per second\n";
    EXPECT_LE(rate, 31.0);
    EXPECT_GE(rate, 5.0); // loose: sanitizer builds run slowly
    EXPECT_EQ(counts["closed"], 1);
    EXPECT_TRUE(std::filesystem::exists(sink / "frame_000001.png"));
    std::error_code ec;
    std::filesystem::copy_file(sink / "frame_000031.png",
                               test::artifact_dir("render") / "end_to_end_sink_frame.png",
                               std::filesystem::copy_options::overwrite_existing, ec);

    std::lock_guard lock(lines_mutex);
    ASSERT_FALSE(lines.empty());
    const std::regex line(R"(AI: \d+\.\dms \(ONNX \d+\.\dms\) \| BG Prep: \d+\.\dms \| )"
                          R"(Alpha Mix: \d+\.\dms \| Overlays: \d+\.\dms \| VCam Send: )"
                          R"(\d+\.\dms \| Total: \d+\.\dms)");
    EXPECT_TRUE(std::regex_match(lines.back(), line)) << lines.back();
}
