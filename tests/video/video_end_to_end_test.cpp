// A generated 25 fps clip through the real render loop into the recording
// sink, as overlay at half size, as the source of the picture (fed to the
// matting) and as the background behind the person.
#include "render/stand_in_run.h"
#include "video/video_model.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

namespace lumivane::video {
namespace {

namespace fs = std::filesystem;
constexpr int W = 320, H = 240;

// Frame i: a dark blue room, a red block moving right, and the index as the
// blue level (2 a frame) of the top-left square, and as text.
std::string write_numbered_clip(const fs::path& file) {
    cv::VideoWriter writer(file.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                           {W, H});
    if (!writer.isOpened())
        return {};
    for (int i = 0; i < 300; ++i) {
        cv::Mat f(H, W, CV_8UC3, cv::Scalar(120, 40, 10));
        cv::rectangle(f, cv::Rect(40 + (i * 2) % 200, 100, 60, 60), cv::Scalar(20, 20, 240), -1);
        f(cv::Rect(0, 0, 60, 60)).setTo(cv::Scalar((i * 2) % 256, 0, 0));
        cv::putText(f, std::to_string(i), {100, 60}, cv::FONT_HERSHEY_SIMPLEX, 1.5,
                    cv::Scalar(255, 255, 255), 3);
        writer.write(f);
    }
    return file.string();
}

cv::Mat sink_png(const fs::path& sink, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", n);
    return cv::imread((sink / name).string());
}

void keep(const fs::path& sink, int n, const std::string& as) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", n);
    std::error_code ec;
    fs::copy_file(sink / name, test::artifact_dir("video") / as,
                  fs::copy_options::overwrite_existing, ec);
}

struct VideoUse {
    bool bg = false, filtered = false, tracked = false;
    double scale = 1.0;
    bool black_background = false; // a black custom background shows the mask
};

test::StandInRun run_with_video(const test::TempDir& tmp, const VideoUse& s) {
    const std::string person = test::write_disc_clip(
        tmp.path() / "person.avi", W, H, cv::Scalar(40, 90, 30), cv::Scalar(60, 60, 230));
    const std::string clip = write_numbered_clip(tmp.path() / "clip.avi");
    auto model = std::make_shared<VideoModel>();
    LoadInfo info;
    EXPECT_FALSE(model->load(clip, {W, H}, info));
    model->is_video_enabled = true;
    model->is_video_bg = s.bg;
    model->is_video_filtered = s.filtered;
    model->is_video_tracked = s.tracked;
    return test::run_stand_in_to_sink(
        tmp.path(), person, W, H,
        [&](render::RenderState& state, render::Services&) {
            state.inputs.video.update([&](render::inputs::VideoLayer& v) {
                v.apply_video_flag = true;
                v.video_scale = s.scale;
            });
            state.inputs.background.update([&](render::inputs::Background& b) {
                b.video_window_open = true;
                b.is_video_bg = s.bg;
                b.is_video_enabled = true;
                if (s.black_background) {
                    b.custom_bg_active = true;
                    b.custom_bg_alpha = 1.0;
                    b.processed_bg =
                        std::make_shared<const cv::Mat>(H, W, CV_8UC3, cv::Scalar(0, 0, 0));
                }
            });
            state.video_feed.store(std::shared_ptr<render::VideoFeed>(model));
            model->play();
        },
        92);
}

bool have_model() {
    return fs::exists(test::matting_test_model());
}

TEST(VideoEndToEnd, AHalfSizeOverlayPlaysAtItsOwnRate) {
    if (!have_model())
        GTEST_SKIP() << "no generated test model";
    test::TempDir tmp;
    VideoUse s;
    s.scale = 0.5;
    const auto run = run_with_video(tmp, s);
    ASSERT_TRUE(run.loop_stopped);
    const cv::Mat a = sink_png(run.sink, 31), b = sink_png(run.sink, 61);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    keep(run.sink, 61, "overlay_half_size.png");
    // The placed video fills the middle half; the number square sits at its
    // top-left corner (80, 60); outside it the camera picture stays.
    const int fa = a.at<cv::Vec3b>(70, 90)[0] / 2, fb = b.at<cv::Vec3b>(70, 90)[0] / 2;
    // The video follows the wall clock, not the ticks: between the two
    // pictures 30 ticks went out, over however long the loop took for them
    // (about a second at 30 a second, more in slow builds), and the video moved
    // 25 frames a second of that. The index shows modulo 128.
    std::ifstream counts(run.sink / "frames.txt");
    double at_a = -1, at_b = -1;
    for (std::string line; std::getline(counts, line);) {
        if (line.rfind("at_000031=", 0) == 0)
            at_a = std::stod(line.substr(10));
        if (line.rfind("at_000061=", 0) == 0)
            at_b = std::stod(line.substr(10));
    }
    ASSERT_GE(at_a, 0.0);
    ASSERT_GT(at_b, at_a);
    const double expected = (at_b - at_a) * 25.0;
    const int advance = (fb - fa + 128) % 128;
    EXPECT_NEAR(advance, expected, 0.2 * expected + 3)
        << fa << " -> " << fb << " in " << at_b - at_a << " s";
    const cv::Vec3b corner = b.at<cv::Vec3b>(5, 5);
    EXPECT_GT(corner[1], 60) << "the camera's green room outside the video";
}

TEST(VideoEndToEnd, AsTheSourceTheMaskFollowsTheClip) {
    if (!have_model())
        GTEST_SKIP() << "no generated test model";
    test::TempDir tmp;
    VideoUse s;
    s.filtered = true;
    s.tracked = true;
    s.black_background = true;
    const auto run = run_with_video(tmp, s);
    ASSERT_TRUE(run.loop_stopped);
    const cv::Mat f = sink_png(run.sink, 61);
    ASSERT_FALSE(f.empty());
    keep(run.sink, 61, "video_as_source.png");
    // The test model's mask is the red channel of what it is given: the
    // video's red block is the subject over the black background, the video's
    // blue room (red 10) is background, and nothing of the camera's green
    // room or red disc shows.
    int subject_cols = 0;
    for (int x = 0; x < W; ++x) {
        const cv::Vec3b p = f.at<cv::Vec3b>(130, x);
        if (p[2] > 150 && p[1] < 80)
            ++subject_cols;
    }
    EXPECT_NEAR(subject_cols, 60, 15) << "the block's width on its row";
    const cv::Vec3b room = f.at<cv::Vec3b>(220, 300);
    EXPECT_LT(room[0] + room[1] + room[2], 60) << "the video's room is background";
}

TEST(VideoEndToEnd, AsTheBackgroundThePersonStandsInFront) {
    if (!have_model())
        GTEST_SKIP() << "no generated test model";
    test::TempDir tmp;
    VideoUse s;
    s.bg = true;
    const auto run = run_with_video(tmp, s);
    ASSERT_TRUE(run.loop_stopped);
    const cv::Mat f = sink_png(run.sink, 61);
    ASSERT_FALSE(f.empty());
    keep(run.sink, 61, "video_as_background.png");
    // Far from the disc (the person): the video's room, not the green one.
    const cv::Vec3b far = f.at<cv::Vec3b>(220, 300);
    EXPECT_GT(far[0], 80);
    EXPECT_LT(far[1], 70);
}

} // namespace
} // namespace lumivane::video
