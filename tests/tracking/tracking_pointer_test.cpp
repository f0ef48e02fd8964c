// Through the real coordinator, worker and landmark models (skipped without
// models): the published pointer follows the index fingertip of a moving
// hand, and the face box covers a face.
#include "landmarks/landmark_models.h"
#include "tracking/tracking_coordinator.h"
#include "tracking/tracking_worker.h"

#include "hand_clip.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <iostream>
#include <mutex>
#include <thread>

using lumivane::common::Effect;

using namespace lumivane;
using namespace lumivane::tracking;

namespace {

// Each count is part of the one before it: near_tip is at most with_pointer, which is at most
// frames.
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
    // The factory is passed on, not called here, so the worker makes its own models.
    channel->start_worker(worker_body(landmarks::make_landmark_models));
    std::mutex mutex;
    cv::Mat frame;
    std::shared_ptr<const TrackingResult> latest;
    int published = 0;
    CoordinatorPorts p;
    // No is_running port is set here, so stop() alone ends the run.
    p.render_enabled = [] { return true; };
    p.switches = [] {
        TrackingSwitches s;
        s.filters.set(Effect::Pointer, true);
        return s;
    };
    // The coordinator reads the frame on its own thread while the loop below swaps it, hence the
    // lock. Until the first swap it gets an empty picture, for which no job is posted.
    p.camera_frame = [&] {
        std::lock_guard lock(mutex);
        return frame;
    };
    p.crop = [crop] { return crop; };
    p.frame_size = [size] { return size; };
    p.publish = [&](std::shared_ptr<const TrackingResult> r) {
        std::lock_guard lock(mutex);
        latest = std::move(r);
        // Counts every publish, with or without a pointer, so a frame where no hand is found does
        // not hold up the loop below.
        ++published;
    };
    TrackingCoordinator coordinator(channel, std::move(p), common::SystemClock::instance());
    coordinator.start();

    Outcome o;
    const int n = 8;
    for (int i = 0; i < n; ++i) {
        const auto f = fixtures::hand_clip_frame(picture, i, n, size, scale0, scale1, c0, c1);
        int before = 0;
        {
            // Frame and count change under one lock, so no publish can slip between them and be
            // counted for the wrong frame.
            std::lock_guard lock(mutex);
            frame = f.bgr;
            before = published;
        }
        // Three answers after the frame changed: the last is for this frame,
        // however slowly the models run (sanitizer builds are many times slower).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (published >= before + 3)
                    break;
            }
            if (std::chrono::steady_clock::now() > give_up)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::shared_ptr<const TrackingResult> r;
        {
            std::lock_guard lock(mutex);
            // Copying the shared pointer is enough: the result is const, and a later publish
            // replaces latest without touching this one.
            r = latest;
        }
        // Counted before the check for a pointer, so a frame without one still weighs as a miss.
        ++o.frames;
        if (!r || r->pointers.empty())
            continue;
        ++o.with_pointer;
        cv::Point2d expected = f.tip;
        double zoom = 1;
        if (crop) {
            // The tip is labelled in the full frame, while the pointer is in pixels of the zoomed
            // output. For the crop 320..960 the zoom is 1280 / 640 = 2, and a tip at (500, 300) is
            // expected at (180, 120) * 2 = (360, 240). One factor serves both axes, so the crop
            // must have the frame's 16:9 shape.
            zoom = 1280.0 / ((*crop)[2] - (*crop)[0]);
            expected = (f.tip - cv::Point2d((*crop)[0], (*crop)[1])) * zoom;
        }
        const cv::Point2d got(r->pointers[0].x, r->pointers[0].y);
        // The hand grows with the zoom too, so dividing by its zoomed size makes one limit fit
        // both runs: for a hand of 200 px at zoom 2, the limit of 0.08 allows 32 px.
        const double share = cv::norm(got - expected) / (f.hand_size * zoom);
        o.worst_share = std::max(o.worst_share, share);
        if (share <= 0.08)
            ++o.near_tip;
    }
    // The ports refer to locals of this function, so the coordinator's thread has to end before
    // they go out of scope.
    EXPECT_TRUE(coordinator.stop(1.0));
    return o;
}

} // namespace

TEST(TrackingPointer, FollowsTheIndexFingertipAtZoomOneAndTwo) {
    try {
        // Built once and thrown away, only to learn whether the models load; a failure here skips
        // the test instead of failing it inside the worker.
        landmarks::make_landmark_models(worker_hands_options(), worker_face_mesh_options());
    } catch (const std::exception& e) {
        GTEST_SKIP() << "the landmark models are not available: " << e.what();
    }
    const cv::Mat picture = cv::imread(fixtures::hand_picture);
    if (picture.empty())
        GTEST_SKIP() << fixtures::hand_picture << " is missing (Debian's opencv-doc)";

    testing::internal::CaptureStdout();
    const Outcome plain = follow(picture, std::nullopt, 0.9, 1.3, {520, 340}, {760, 380});
    // The crop doubles the hand, so scales of 0.55 to 0.65 come out as 1.1 to 1.3, within the
    // range of the plain run. The path stays close to (640, 360), the middle of the crop.
    const Outcome zoomed =
        follow(picture, std::array<int, 4>{320, 180, 960, 540}, 0.55, 0.65, {620, 350}, {660, 370});
    // Ends the capture before the summary lines below, which are meant to be seen.
    testing::internal::GetCapturedStdout();
    for (const auto* o : {&plain, &zoomed}) {
        const char* which = o == &plain ? "zoom 1" : "zoom 2";
        std::cout << which << ": a pointer on " << o->with_pointer << " of " << o->frames
                  << " frames, worst distance " << o->worst_share << " of the hand's size\n";
        // Two of the eight frames may go without a pointer, but each pointer that is found has to
        // be near the tip.
        EXPECT_GE(o->with_pointer, o->frames - 2) << which;
        EXPECT_EQ(o->near_tip, o->with_pointer) << which << ": worst " << o->worst_share;
    }
}

TEST(TrackingFace, FaceBoxCoversTheFaceAndTheEyesSitOnTheIrises) {
    try {
        landmarks::make_landmark_models(worker_hands_options(), worker_face_mesh_options());
    } catch (const std::exception& e) {
        GTEST_SKIP() << "the landmark models are not available: " << e.what();
    }
    const char* path = "/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg";
    const cv::Mat picture = cv::imread(path);
    if (picture.empty())
        GTEST_SKIP() << path << " is missing (Debian's opencv-doc)";
    // The 320 x 320 portrait twice its size in the middle of a 1280 x 720 frame.
    const cv::Size size(1280, 720);
    cv::Mat frame(size, CV_8UC3, cv::Scalar(30, 30, 30));
    cv::Mat big;
    cv::resize(picture, big, cv::Size(), 2, 2, cv::INTER_LINEAR);
    // Centres the 640 x 640 picture: (1280 - 640) / 2 = 320 and (720 - 640) / 2 = 40.
    const cv::Point at(320, 40);
    big.copyTo(frame(cv::Rect(at, big.size())));
    // Labelled by eye in the portrait: brows to chin, cheek to cheek; the irises.
    const cv::Rect face(at + cv::Point(110, 75) * 2, cv::Size(115, 135) * 2);
    const cv::Point right_iris = at + cv::Point(128, 121) * 2,
                    left_iris = at + cv::Point(182, 123) * 2;

    auto channel = std::make_shared<TrackingChannel>();
    channel->start_worker(worker_body(landmarks::make_landmark_models));
    std::mutex mutex;
    std::shared_ptr<const TrackingResult> latest;
    CoordinatorPorts p;
    p.render_enabled = [] { return true; };
    p.switches = [] {
        TrackingSwitches s;
        // Face blur asks for the face model only, which the last check of this test relies on.
        s.filters.set(Effect::FaceBlur, true);
        return s;
    };
    // Needs no lock, because the frame is not changed once the coordinator has started.
    p.camera_frame = [&] { return frame; };
    p.frame_size = [size] { return size; };
    p.publish = [&](std::shared_ptr<const TrackingResult> r) {
        std::lock_guard lock(mutex);
        latest = std::move(r);
    };
    testing::internal::CaptureStdout();
    TrackingCoordinator coordinator(channel, std::move(p), common::SystemClock::instance());
    coordinator.start();
    // At least 2 s of tracking, and on until a face is published: sanitizer
    // builds on a loaded machine run the models many times slower.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex);
            if (now - start >= std::chrono::seconds(2) && latest && latest->face_box &&
                latest->eyes)
                break;
        }
        // After 30 s the loop ends without a face, and the assertion below reports it.
        if (now - start > std::chrono::seconds(30))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(coordinator.stop(1.0));
    testing::internal::GetCapturedStdout();

    std::lock_guard lock(mutex);
    ASSERT_TRUE(latest && latest->face_box && latest->eyes);
    const FaceBox b = *latest->face_box;
    const cv::Rect box(cv::Point(b.x1, b.y1), cv::Point(b.x2, b.y2));
    // The intersection equals the face only if the box contains all of it.
    EXPECT_EQ(box & face, face) << "box " << box << " face " << face;
    // Keeps a box over the whole frame from passing: the limit is 3 * 62100 = 186300 px, the frame
    // has 921600.
    EXPECT_LT(box.area(), face.area() * 3) << box;
    // 12 px here are 6 px in the portrait. The right eye is the person's own, so it has the
    // smaller x.
    EXPECT_LT(cv::norm(latest->eyes->right_eye - right_iris), 12.0) << latest->eyes->right_eye;
    EXPECT_LT(cv::norm(latest->eyes->left_eye - left_iris), 12.0) << latest->eyes->left_eye;
    EXPECT_EQ(latest->pose_pts.size(), 6u);
    EXPECT_TRUE(latest->pointers.empty()) << "the hand model was not asked for";
}
