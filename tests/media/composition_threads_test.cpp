// FREEZE pressed from the main thread while the render thread ends a fade:
// the press is never lost and the button agrees with the mode it left.
#include "media/composition_controller.h"
#include "render/freeze_state.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace lumivane::media {
namespace {

using render::FreezeMode;

TEST(FreezeButtonThreads, FreezeDuringTheLastFadeFrameIsKept) {
    render::RenderState rs;
    render::FreezeState& st = rs.freeze;
    common::FakeClock clock(10.0);
    CompositionController composition(rs, clock);
    std::atomic<bool> frozen_look{false}, flow_look{false};
    CompositionView view;
    view.show_freeze = [&](bool on) { frozen_look = on; };
    view.show_flow = [&](bool on) { flow_look = on; };
    composition.set_view(std::move(view));

    std::atomic<bool> done{false};
    std::thread render([&] {
        cv::Mat frame(4, 4, CV_8UC3, cv::Scalar::all(9)), mask(4, 4, CV_8UC1, cv::Scalar(255));
        while (!done.load()) {
            // Far past the fade's start: every fade-out frame is its last.
            const render::ModeFlags f = render::freeze_frame_step(st, frame, mask, 1e6);
            if (f.is_fading_out && f.p >= 1.0)
                st.finish_fade_out();
            std::this_thread::yield();
        }
    });

    auto wait_for = [&](FreezeMode m) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (st.current_mode.load() != m && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return st.current_mode.load() == m;
    };

    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        composition.toggle_flow();
        ASSERT_TRUE(wait_for(FreezeMode::FadingIn)) << "round " << i;
        ASSERT_TRUE(flow_look.load());
        composition.toggle_flow(); // back to live through the fade...
        for (unsigned n = rng() % 4; n > 0; --n)
            std::this_thread::yield();
        const FreezeMode left = composition.toggle_freeze(); // ...raced by FREEZE
        EXPECT_TRUE(left == FreezeMode::FadingOut || left == FreezeMode::Live)
            << render::mode_name(left);
        ASSERT_TRUE(wait_for(FreezeMode::HardFreeze))
            << "round " << i << ": the press was lost, mode "
            << render::mode_name(st.current_mode.load());
        EXPECT_TRUE(frozen_look.load());
        EXPECT_FALSE(flow_look.load());
        EXPECT_EQ(composition.toggle_freeze(), FreezeMode::HardFreeze);
        EXPECT_EQ(st.current_mode.load(), FreezeMode::Live);
        EXPECT_FALSE(frozen_look.load());
    }
    done = true;
    render.join();
}

} // namespace
} // namespace lumivane::media
