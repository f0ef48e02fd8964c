// When a matting run waits for the camera's next frame, and how the
// camera's pace is learnt.
#include "capture/frame_pacing.h"

#include <gtest/gtest.h>

namespace lumivane::capture {
namespace {

TEST(FramePacing, ARunWaitsForTheNextFrameOnlyWhenItIsNearAndCostsNoMask) {
    constexpr double frame = 1.0 / 30.0, pace = 1.0 / 30.0;
    struct Case {
        const char* what;
        double age, frame_interval, cycle, want;
    };
    const Case cases[] = {
        {"a fresh frame is taken", 0.005, frame, 0.031, 0.0},
        {"just under half an interval old", 0.016, frame, 0.031, 0.0},
        {"an old frame: the next one is awaited", 0.020, frame, 0.031, frame - 0.020},
        {"matting slower than its pace would lose a mask", 0.020, frame, 0.045, 0.0},
        {"an overdue frame is not awaited", 0.040, frame, 0.031, 0.0},
        {"the camera's pace not known yet", 0.020, 0.0, 0.031, 0.0},
        {"no run timed yet", 0.020, frame, 0.0, 0.0},
        {"a 60 fps camera: a quarter of the pace old", 0.010, 1.0 / 60.0, 0.031,
         1.0 / 60.0 - 0.010},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(fresh_frame_wait(c.age, c.frame_interval, c.cycle, pace), c.want, 1e-12)
            << c.what;
}

TEST(FramePacing, TheCameraPaceIsTheMeanGapAndAStallIsLeftOut) {
    FrameArrivals arrivals;
    EXPECT_EQ(arrivals.interval(), 0.0);
    arrivals.arrived(10.0);
    EXPECT_EQ(arrivals.interval(), 0.0); // one frame gives no gap
    arrivals.arrived(10.04);
    EXPECT_NEAR(arrivals.interval(), 0.04, 1e-9);
    for (int i = 1; i <= 200; ++i)
        arrivals.arrived(10.04 + i * 0.02);
    EXPECT_NEAR(arrivals.interval(), 0.02, 1e-6);
    // A two-second stall, then frames again at the old pace.
    const double after = arrivals.last() + 2.0;
    arrivals.arrived(after);
    EXPECT_NEAR(arrivals.interval(), 0.02, 1e-6);
    EXPECT_EQ(arrivals.last(), after);
}

} // namespace
} // namespace lumivane::capture
