// The stand-in camera and a generated model through the real loop to the
// recording sink, with a chosen background: the output shows the subject where
// the model's alpha is high and the background elsewhere.
#include "stand_in_run.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

using namespace lumivane;

namespace {

constexpr int W = 320;
constexpr int H = 240;
const cv::Scalar kRoom(40, 90, 0);        // no red: the test model's alpha is 0 there
const cv::Scalar kPerson(60, 60, 255);    // full red: alpha 255
const cv::Scalar kBackdrop(200, 150, 40); // the chosen background

bool near(const cv::Vec3b& p, const cv::Scalar& c, int tol) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(p[k] - static_cast<int>(c[k])) > tol)
            return false;
    return true;
}

} // namespace

TEST(CompositionEndToEnd, SubjectOverTheChosenBackground) {
    if (!std::filesystem::exists(test::matting_test_model()))
        GTEST_SKIP() << "no generated test model at " << test::matting_test_model();
    test::TempDir tmp;
    const std::string clip =
        test::write_disc_clip(tmp.path() / "red_person.avi", W, H, kRoom, kPerson);
    ASSERT_FALSE(clip.empty());
    const test::StandInRun run =
        test::run_stand_in_to_sink(tmp.path(), clip, W, H, [](render::RenderState& state, auto&) {
            state.inputs.subject.update(
                [](auto& g) { g.body_bright = 1.0; }); // neutral subject grade
            state.backimage.store(cv::Mat(H, W, CV_8UC3, kBackdrop));
        });
    ASSERT_TRUE(run.loop_stopped);
    const std::string& out = run.console;
    const auto& sink = run.sink;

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
