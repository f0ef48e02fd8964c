#pragma once

#include <atomic>

// When a camera runs at the matting's own pace, every run takes a frame as
// old as the phase between the two happens to be, up to a whole frame
// interval. A matting that has time to spare waits for the next frame once,
// and from then on takes each frame as it arrives.
namespace lumivane::capture {

// When the camera's frames arrive: the last one and the mean interval.
// Written by the capture thread, read by the matting thread.
class FrameArrivals {
public:
    void arrived(double now) {
        const double last = last_.exchange(now);
        const double gap = now - last;
        // Gaps of a stalled or restarted camera say nothing of its rate.
        if (last <= 0.0 || gap <= 0.0 || gap > 0.5)
            return;
        const double mean = interval_.load();
        interval_.store(mean <= 0.0 ? gap : mean + (gap - mean) * 0.1);
    }
    double last() const { return last_.load(); }
    double interval() const { return interval_.load(); }

private:
    std::atomic<double> last_{0.0};
    std::atomic<double> interval_{0.0};
};

// How long a run about to start waits for the camera's next frame: when the
// newest frame is older than half the camera's interval, the next one is due
// before as long again, and a run cycle (`cycle`, the slowest stage's time)
// is shorter than the runs' pace (`run_interval`), so that the wait costs
// no mask. Zero otherwise, also for a frame that is overdue.
inline double fresh_frame_wait(double age, double frame_interval, double cycle,
                               double run_interval) {
    if (frame_interval <= 0.0 || cycle <= 0.0 || cycle >= run_interval)
        return 0.0;
    if (age <= frame_interval / 2.0 || age >= frame_interval)
        return 0.0;
    return frame_interval - age;
}

} // namespace lumivane::capture
