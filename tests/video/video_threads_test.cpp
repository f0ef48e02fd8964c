// The main thread seeks, steps and scrubs while the render thread plays: the
// file's uses never overlap, and every frame the render thread takes is whole.
#include "video/fake_reader.h"
#include "video/video_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumivane::video {
namespace {

TEST(VideoThreads, MainThreadSeeksWhileTheRenderThreadReads) {
    test::FakeVideo v;
    v.count = 500;
    v.fps = 200.0;
    const cv::Size work(8, 6);
    std::atomic<int> notices{0};
    VideoModel model([&](Notice) { ++notices; }, common::SystemClock::instance(),
                     [&](const std::string&) { return std::make_unique<test::FakeReader>(v); });
    LoadInfo info;
    ASSERT_FALSE(model.load("clip", work, info));
    model.is_video_enabled = true;
    model.play();

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread render([&] {
        while (!stop) {
            const auto take = model.advance(common::SystemClock::instance().now(), work, true);
            if (!take.frame.empty()) {
                EXPECT_EQ(take.frame.size(), work);
                const int i = test::frame_index(take.frame);
                EXPECT_TRUE(i >= 0 && i < 500) << i;
                ++frames;
            }
        }
    });
    auto& clock = common::SystemClock::instance();
    const double until = clock.now() + 0.3;
    for (int i = 0; (i < 400 || frames < 50 || clock.now() < until) && i < 200000; ++i) {
        switch (i % 6) {
        case 0:
            model.step_frame(-20, 250, work);
            break;
        case 1:
            model.step_frame(1, 100, work);
            break;
        case 2:
            model.scrub_start();
            model.scrub(i % 500, work);
            break;
        case 3:
            model.scrub_end();
            break;
        case 4:
            model.vid_balance = i % 50;
            model.vid_contrast = 1.0 + (i % 3) * 0.1;
            break;
        case 5:
            model.scrub_position();
            if (!model.is_playing())
                model.play();
            break;
        }
        if (i == 200) {
            ASSERT_FALSE(model.load("clip2", work, info)); // replaced under the render thread
            model.play();
        }
    }
    stop = true;
    render.join();
    EXPECT_FALSE(*v.overlapped);
    EXPECT_GT(frames.load(), 0);
}

} // namespace
} // namespace lumivane::video
