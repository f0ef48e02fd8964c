// The header buttons (main thread) and a camera switch change the freeze
// state while the render thread captures, composes and ends fades.
#include "render/background.h"
#include "render/composite.h"
#include "render/freeze_state.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <random>
#include <thread>

namespace lumivane::render {
namespace {

TEST(FreezeThreads, PressesAndClearsDuringFrames) {
    constexpr int W = 48, H = 32;
    FreezeState st;
    std::atomic<double> clock{100.0};
    std::atomic<bool> done{false};
    std::atomic<int> captures{0};

    std::thread render([&] {
        cv::Mat frame(H, W, CV_8UC3), mask(H, W, CV_8UC1, cv::Scalar(200));
        BackgroundStage background;
        CompositeBuffers buffers;
        BackgroundInputs bg;
        std::shared_ptr<const FrozenPicture> last;
        // Two frames after the last press, so that its request is captured.
        int after_done = 0;
        for (int i = 0; i < 50 || after_done < 2; ++i) {
            if (done.load())
                ++after_done;
            frame.setTo(cv::Scalar::all(i % 256)); // the camera's reused buffer
            const double now = clock.fetch_add(0.01) + 0.01;
            background.ensure_buffers(W, H);
            const ModeFlags flags = freeze_frame_step(st, frame, mask, now);
            if (flags.frozen && flags.frozen != last) {
                ++captures;
                last = flags.frozen;
            }
            const auto layers = background.prepare(bg, frame, flags.is_live, flags.frozen);
            ComposeInputs in{frame, mask, layers.bg_live, layers.bg_frozen, &flags};
            in.wall_time = now;
            const ComposeResult r = compose_frame(
                in, {inputs::SubjectGrade{}, inputs::EffectSwitches{}}, {}, buffers, st);
            ASSERT_EQ(r.final.size(), cv::Size(W, H));
            if (flags.frozen && !flags.frozen->frame.empty()) {
                // Never written after the capture: a frame is one grey level.
                const cv::Vec3b v = flags.frozen->frame.at<cv::Vec3b>(H - 1, W - 1);
                ASSERT_EQ(flags.frozen->frame.at<cv::Vec3b>(0, 0), v);
            }
        }
    });

    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        switch (rng() % 5) {
        case 0:
            st.press_freeze();
            break;
        case 1:
        case 2:
            st.press_flow(clock.load());
            break;
        case 3:
            st.clear_frozen();
            break;
        default:
            std::this_thread::yield();
        }
    }
    done = true;
    render.join();

    // With the buttons still, the state settles: no request stays pending.
    const FreezeMode m = st.current_mode.load();
    EXPECT_FALSE(is_prepping(m)) << mode_name(m);
    EXPECT_GT(captures.load(), 0);
}

} // namespace
} // namespace lumivane::render
