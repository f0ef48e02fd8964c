/*
 * Drives the tracking worker with fake hand and face models, checking what it answers and prints
 * and how often it runs each model. Most tests build a Rig, whose channel runs the worker on a
 * factory from fake_models(), and ask() sends one job and waits for its answer. The fakes write
 * each run into a shared ModelLog, which the test keeps and reads afterwards. Two tests call
 * tracking_worker() directly with their own queues, because they need an answer left untaken or a
 * shared block of the wrong size.
 */
#include "tracking/tracking_worker.h"

#include "tracking_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace lumivane::tracking;
using namespace lumivane::tracking::fixtures;

namespace {

// What the fake models saw, in call order.
struct ModelLog {
    // Hand and face runs may log at the same moment while the test reads, so saw() and taken()
    // both lock.
    std::mutex mutex;
    std::string calls; // "h" per hand run, "f" per face run
    cv::Vec3b first_pixel;
    bool mixed_frame = false; // a copied frame that was not one whole frame
    void saw(char who, const cv::Mat& rgb) {
        std::lock_guard lock(mutex);
        calls += who;
        first_pixel = rgb.at<cv::Vec3b>(0, 0);
        double lo = 0, hi = 0;
        // minMaxLoc() takes a single channel, so reshape(1) lays the three channels out as one
        // plane. Any unequal values set the flag, even a plain colour such as (3, 2, 1), so it
        // only has a meaning for frames of one grey value.
        cv::minMaxLoc(rgb.reshape(1), &lo, &hi);
        mixed_frame = mixed_frame || lo != hi;
    }
    std::string taken() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class FakeHands : public HandLandmarker {
public:
    FakeHands(std::shared_ptr<ModelLog> log, std::vector<HandLandmarks> hands, bool throws)
        : log_(std::move(log)), hands_(std::move(hands)), throws_(throws) {}
    std::vector<HandLandmarks> process(const cv::Mat& rgb) override {
        // Logged before the throw, so a failing run still counts as a call.
        log_->saw('h', rgb);
        if (throws_)
            throw std::runtime_error("hand model broke");
        // The shift is put on a copy and hands_ stays as built, so shifts do not add up: the calls
        // give 0, 10 and 20 px. Landmarks are fractions of the width, hence the division by W.
        auto out = hands_;
        // Each call moves the hand 10 px right, so results tell jobs apart.
        for (auto& h : out)
            for (auto& lm : h.landmarks)
                lm.x += float(10.0 * calls_ / W);
        ++calls_;
        return out;
    }

private:
    std::shared_ptr<ModelLog> log_;
    std::vector<HandLandmarks> hands_;
    bool throws_;
    int calls_ = 0;
};

class FakeFace : public FaceLandmarker {
public:
    explicit FakeFace(std::shared_ptr<ModelLog> log) : log_(std::move(log)) {}
    std::vector<FaceLandmarks> process(const cv::Mat& rgb) override {
        log_->saw('f', rgb);
        return {face_with({{234, {500, 330}}, {454, {700, 330}}})};
    }

private:
    std::shared_ptr<ModelLog> log_;
};

LandmarkModelFactory fake_models(std::shared_ptr<ModelLog> log, bool hands_throw = false) {
    // The log pointer is captured by value, so the factory can outlive this call. The checks
    // inside are EXPECT and not ASSERT, because ASSERT returns without a value and would not
    // compile in a lambda that returns models.
    return [log, hands_throw](const HandsOptions& ho, const FaceMeshOptions& fo) {
        // The worker's settings reach the models.
        EXPECT_EQ(ho.max_num_hands, 2);
        EXPECT_EQ(ho.model_complexity, 0);
        EXPECT_FLOAT_EQ(ho.min_detection_confidence, 0.7f);
        EXPECT_FALSE(ho.static_image_mode);
        EXPECT_EQ(fo.max_num_faces, 1);
        EXPECT_TRUE(fo.refine_landmarks);
        EXPECT_FLOAT_EQ(fo.min_tracking_confidence, 0.6f);
        LandmarkModels m;
        m.hands =
            std::make_unique<FakeHands>(log, std::vector<HandLandmarks>{open_hand()}, hands_throw);
        m.face_mesh = std::make_unique<FakeFace>(log);
        return m;
    };
}

TrackingJob job(bool hands, bool face) {
    return TrackingJob{0, 0, W, H, W, H, hands, face};
}

struct Rig {
    std::shared_ptr<TrackingChannel> channel = std::make_shared<TrackingChannel>();
    std::shared_ptr<ModelLog> log = std::make_shared<ModelLog>();
    explicit Rig(LandmarkModelFactory f) { channel->start_worker(worker_body(std::move(f))); }
    // Sends one job and waits up to five seconds. Running out of time fails the check and yields
    // an empty result, so a missing answer is told apart from a real answer that is empty.
    TrackingResult ask(const TrackingJob& j) {
        channel->track_in_q->put(j);
        auto r = channel->track_out_q->get_for(5.0);
        EXPECT_TRUE(r.has_value());
        return r.value_or(TrackingResult{});
    }
};

} // namespace

TEST(TrackingWorker, RunsTheRequestedModelsOnTheRgbFrame) {
    auto log = std::make_shared<ModelLog>();
    Rig rig(fake_models(log));
    rig.channel->write_frame(cv::Mat(180, 320, CV_8UC3, cv::Scalar(1, 2, 3))); // B, G, R

    // Hands and face run beside each other, in either order.
    const auto sorted = [&] {
        // The log keeps growing over the whole test, so later checks see the earlier runs as well:
        // "fh" after the first job, "ffh" once the face has run again.
        std::string s = log->taken();
        std::sort(s.begin(), s.end());
        return s;
    };
    const TrackingResult both = rig.ask(job(true, true));
    EXPECT_EQ(sorted(), "fh");
    EXPECT_EQ(log->first_pixel, cv::Vec3b(3, 2, 1)) << "the models get RGB";
    EXPECT_EQ(both.pointers.size(), 1u);
    EXPECT_EQ(both.palms.size(), 1u);
    EXPECT_TRUE(both.grab_data);
    EXPECT_TRUE(both.eyes && both.face_box);
    EXPECT_EQ(both.pose_pts.size(), 6u);

    const TrackingResult face_only = rig.ask(job(false, true));
    EXPECT_EQ(sorted(), "ffh");
    EXPECT_TRUE(face_only.pointers.empty() && face_only.fingers.empty() &&
                face_only.palms.empty() && !face_only.grab_data);
    EXPECT_TRUE(face_only.face_box);

    // A job that asks for nothing must still be answered, or ask() would time out.
    const TrackingResult neither = rig.ask(job(false, false));
    EXPECT_EQ(sorted(), "ffh") << "no model runs";
    EXPECT_EQ(neither, TrackingResult{});
}

TEST(TrackingWorker, OnlyTheNewestUntakenResultIsKept) {
    auto log = std::make_shared<ModelLog>();
    auto in = std::make_shared<JobQueue>();
    auto out = std::make_shared<ResultQueue>();
    auto channel = std::make_shared<TrackingChannel>();
    // The worker gets queues of its own so that the test can leave an answer lying in the output.
    // The channel only lends its shared block.
    std::thread worker([&] {
        tracking_worker(in, out, channel->video_shm->name(), tracking_frame_shape, CV_8U,
                        fake_models(log));
    });
    in->put(job(true, false));
    while (out->empty())
        std::this_thread::yield(); // the first answer waits, untaken
    in->put(job(true, false));
    // The empty job ends the worker's loop; without it join() would never return.
    in->put(std::nullopt); // taken only after the second job
    worker.join();
    auto r = out->try_get();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->pointers.size(), 1u);
    // The first job's hand would have given 590, so 600 shows that the newer answer took its
    // place.
    EXPECT_EQ(r->pointers[0].x, 600) << "the second job's hand, 10 px on";
    EXPECT_TRUE(out->empty());
}

TEST(TrackingWorker, FailingJobsAreAnsweredEmptyAndReportedOnce) {
    auto log = std::make_shared<ModelLog>();
    testing::internal::CaptureStdout();
    {
        Rig rig(fake_models(log, /*hands_throw=*/true));
        // Only the hand model throws, yet the face part is dropped too and the whole answer is
        // empty. Three failures with the same text print one line.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rig.ask(job(true, true)), TrackingResult{}) << i;
        // A crop of no width never reaches a model, and the worker goes on.
        EXPECT_EQ(rig.ask(TrackingJob{400, 0, 400, 720, W, H, false, true}), TrackingResult{});
        EXPECT_TRUE(rig.ask(job(false, true)).face_box) << "the next good job is answered";
    }
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Tracking job failed: hand model broke\n"
                    "Tracking job failed: the tracking job's crop has no area\n");
}

TEST(TrackingWorker, ModelsThatCannotBeBuiltLeaveEmptyAnswers) {
    testing::internal::CaptureStdout();
    {
        // The return type must be spelled out: a body that only throws would be deduced as void
        // and would not fit the factory type.
        Rig rig([](const HandsOptions&, const FaceMeshOptions&) -> LandmarkModels {
            throw std::runtime_error("palm_detection_lite.onnx is missing");
        });
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(rig.ask(job(true, true)), TrackingResult{});
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Hand and face tracking is not available: palm_detection_lite.onnx is missing\n");
}

TEST(TrackingWorker, BlockSmallerThanTheFrameIsAConnectionError) {
    auto small = lumivane::platform::create_named_block(1000);
    auto in = std::make_shared<JobQueue>();
    auto out = std::make_shared<ResultQueue>();
    auto log = std::make_shared<ModelLog>();
    testing::internal::CaptureStdout();
    // Runs on the test's own thread with no stop job queued, so the test only ends if the worker
    // returns by itself.
    tracking_worker(in, out, small->name(), tracking_frame_shape, CV_8U, fake_models(log));
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.rfind("Worker SHM Connection Error: ", 0), 0u) << text;
    EXPECT_EQ(log->taken(), "") << "no models built, no job taken";
    lumivane::platform::unlink_named_block(small->name());
}

TEST(TrackingWorker, CopiesOneWholeFrameWhileTheCoordinatorWrites) {
    auto log = std::make_shared<ModelLog>();
    Rig rig(fake_models(log));
    const cv::Mat dark(180, 320, CV_8UC3, cv::Scalar::all(10));
    const cv::Mat light(180, 320, CV_8UC3, cv::Scalar::all(200));
    std::atomic<bool> done{false};
    // Overwrites the frame without pause, light and dark in turn. A copy taken halfway through a
    // write would hold both 10 and 200, which sets mixed_frame.
    std::thread writer([&] {
        for (int i = 0; !done; ++i)
            rig.channel->write_frame(i % 2 ? dark : light);
    });
    for (int i = 0; i < 50; ++i) {
        rig.channel->track_in_q->put(job(true, false));
        // Waiting for each answer before the next job makes the number of hand runs exactly 50.
        rig.channel->track_out_q->get_for(5.0);
    }
    // Must come before join(), since the writer loops until it sees the flag.
    done = true;
    writer.join();
    EXPECT_FALSE(log->mixed_frame);
    EXPECT_EQ(log->taken().size(), 50u);
}
