// The stand-in camera and a generated model through the real loop to the
// recording sink, with a chosen background: the output shows the subject where
// the model's alpha is high and the background elsewhere.
#include "capture/matting_session.h"
#include "capture/threaded_camera.h"
#include "platform/capture_device.h"
#include "render/render_thread.h"
#include "render/threaded_camera_source.h"
#include "test_support.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace lumivane;

namespace {

constexpr int W = 320;
constexpr int H = 240;
const cv::Scalar kRoom(40, 90, 0);        // no red: the test model's alpha is 0 there
const cv::Scalar kPerson(60, 60, 255);    // full red: alpha 255
const cv::Scalar kBackdrop(200, 150, 40); // the chosen background

std::string make_clip(const std::filesystem::path& dir) {
    const std::string path = (dir / "red_person.avi").string();
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, {W, H});
    if (!writer.isOpened())
        return {};
    for (int i = 0; i < 30; ++i) {
        cv::Mat frame(H, W, CV_8UC3, kRoom);
        cv::circle(frame, {100 + 4 * i, 120}, 50, kPerson, -1);
        writer.write(frame);
    }
    return path;
}

bool near(const cv::Vec3b& p, const cv::Scalar& c, int tol) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(p[k] - static_cast<int>(c[k])) > tol)
            return false;
    return true;
}

} // namespace

TEST(CompositionEndToEnd, SubjectOverTheChosenBackground) {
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
        {.src = platform::kStandInCameraIndex, .ai_session = session, .out_w = W, .out_h = H});
    camera.ai_w = W;
    camera.ai_h = H;
    camera.start();

    render::RenderState state;
    state.w = W;
    state.h = H;
    state.out_w = W;
    state.out_h = H;
    state.body_bright = 1.0; // neutral subject grade
    state.backimage.store(cv::Mat(H, W, CV_8UC3, kBackdrop));
    render::ThreadedCameraSource source(camera);
    render::Services services = render::default_services();
    services.post_to_main = [](std::function<void()>) {};
    render::RenderThread thread(state, source, common::SystemClock::instance(), services);
    thread.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(thread.stop());
    camera.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    ::unsetenv(platform::kCameraSourceEnv);
    ::unsetenv("LUMIVANE_VCAM_SINK");

    const cv::Mat frame = cv::imread((sink / "frame_000031.png").string());
    ASSERT_FALSE(frame.empty()) << out;
    cv::imwrite((test::artifact_dir("composition") / "end_to_end_backdrop.png").string(), frame);
    int person = 0, backdrop = 0, room = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
            person += near(p, kPerson, 30);
            backdrop += near(p, kBackdrop, 12);
            room += near(p, kRoom, 30);
        }
    const double disc = CV_PI * 50 * 50;
    EXPECT_GT(person, 0.8 * disc) << "the subject shows where alpha is high";
    EXPECT_LT(person, 1.2 * disc);
    EXPECT_GT(backdrop, 0.95 * (W * H - disc)) << "the chosen background elsewhere";
    EXPECT_LT(room, 0.01 * W * H) << "the camera's own background never shows";
}
