// The published pointer follows the index fingertip of a moving hand, through
// the real coordinator, worker and landmark models (skipped without models).
#include "landmarks/landmark_models.h"
#include "tracking/tracking_coordinator.h"
#include "tracking/tracking_worker.h"

#include "hand_clip.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <mutex>
#include <thread>

using lumivane::common::Effect;

using namespace lumivane;
using namespace lumivane::tracking;

namespace {

struct Outcome {
    int frames = 0, with_pointer = 0, near_tip = 0;
    double worst_share = 0; // worst distance / hand size among frames with a pointer
};

// Shows each clip frame to the coordinator for a while and compares the
// newest published pointer with the labelled tip, in output pixels.
Outcome follow(const cv::Mat& picture, std::optional<std::array<int, 4>> crop, double scale0,
               double scale1, cv::Point2d c0, cv::Point2d c1) {
    const cv::Size size(1280, 720);
    auto channel = std::make_shared<TrackingChannel>();
    channel->start_worker(worker_body(landmarks::make_landmark_models));
    std::mutex mutex;
    cv::Mat frame;
    std::shared_ptr<const TrackingResult> latest;
    CoordinatorPorts p;
    p.render_enabled = [] { return true; };
    p.switches = [] {
        TrackingSwitches s;
        s.filters.set(Effect::Pointer, true);
        return s;
    };
    p.camera_frame = [&] {
        std::lock_guard lock(mutex);
        return frame;
    };
    p.crop = [crop] { return crop; };
    p.frame_size = [size] { return size; };
    p.publish = [&](std::shared_ptr<const TrackingResult> r) {
        std::lock_guard lock(mutex);
        latest = std::move(r);
    };
    TrackingCoordinator coordinator(channel, std::move(p), common::SystemClock::instance());
    coordinator.start();

    Outcome o;
    const int n = 12;
    for (int i = 0; i < n; ++i) {
        const auto f = fixtures::hand_clip_frame(picture, i, n, size, scale0, scale1, c0, c1);
        {
            std::lock_guard lock(mutex);
            frame = f.bgr;
        }
        // Several cycles on one frame: the answer is always for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        std::shared_ptr<const TrackingResult> r;
        {
            std::lock_guard lock(mutex);
            r = latest;
        }
        ++o.frames;
        if (!r || r->pointers.empty())
            continue;
        ++o.with_pointer;
        cv::Point2d expected = f.tip;
        double zoom = 1;
        if (crop) {
            zoom = 1280.0 / ((*crop)[2] - (*crop)[0]);
            expected = (f.tip - cv::Point2d((*crop)[0], (*crop)[1])) * zoom;
        }
        const cv::Point2d got(r->pointers[0].x, r->pointers[0].y);
        const double share = cv::norm(got - expected) / (f.hand_size * zoom);
        o.worst_share = std::max(o.worst_share, share);
        if (share <= 0.08)
            ++o.near_tip;
    }
    EXPECT_TRUE(coordinator.stop(1.0));
    return o;
}

} // namespace

TEST(TrackingPointer, FollowsTheIndexFingertipAtZoomOneAndTwo) {
    try {
        landmarks::make_landmark_models(worker_hands_options(), worker_face_mesh_options());
    } catch (const std::exception& e) {
        GTEST_SKIP() << "the landmark models are not available: " << e.what();
    }
    const cv::Mat picture = cv::imread(fixtures::hand_picture);
    if (picture.empty())
        GTEST_SKIP() << fixtures::hand_picture << " is missing (Debian's opencv-doc)";

    testing::internal::CaptureStdout();
    const Outcome plain = follow(picture, std::nullopt, 0.9, 1.3, {520, 340}, {760, 380});
    const Outcome zoomed =
        follow(picture, std::array<int, 4>{320, 180, 960, 540}, 0.55, 0.65, {620, 350}, {660, 370});
    testing::internal::GetCapturedStdout();
    for (const auto* o : {&plain, &zoomed}) {
        const char* which = o == &plain ? "zoom 1" : "zoom 2";
        EXPECT_GE(o->with_pointer, o->frames - 2) << which;
        EXPECT_EQ(o->near_tip, o->with_pointer) << which << ": worst " << o->worst_share;
    }
}
