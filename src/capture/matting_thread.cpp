// The matting thread. This body publishes each frame with an empty mask; the
// model run replaces it.
#include <opencv2/core.hpp>

#include "capture/threaded_camera.h"

namespace lumivane::capture {

void ThreadedCamera::ai_update() {
    constexpr double interval = 1.0 / 30.0;
    while (started.load()) {
        if (is_paused.load()) {
            clock_->sleep_for(0.05);
            continue;
        }
        if (!new_frame_event.wait_for(0.1))
            continue;
        new_frame_event.clear();

        double now = clock_->now();
        if (now - ai_private.last_run_time < interval) {
            clock_->sleep_for(interval - (now - ai_private.last_run_time));
            now = clock_->now();
        }
        ai_private.last_run_time = now;

        cv::Mat frame;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(grab_lock);
            generation = publish_generation.load();
            const cv::Mat& source = injected_frame.empty() ? latest_raw : injected_frame;
            if (!source.empty())
                frame = source.clone();
        }
        if (frame.empty())
            continue;

        const WorkSize work = out_shape();
        cv::Mat mask = cv::Mat::zeros(work.h, work.w, CV_8UC1);
        {
            std::lock_guard lock(read_lock);
            // Standby or a source change published since the frame was taken.
            if (publish_generation.load() != generation)
                continue;
            synced_frame = frame;
            synced_mask = mask;
        }
        ++ai_frame_count;
    }
}

} // namespace lumivane::capture
