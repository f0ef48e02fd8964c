/*
 * Checks the shared-memory channel between the program and its tracking worker: the shape of the
 * block, the trip of a job through the worker, and the removal of the block. A frame has to be
 * written before the job that is about it, because the job carries only numbers and flags while
 * the pixels travel through the block, which the worker attaches by name. Results come back on a
 * second queue, and waiting on it with a time limit keeps the tests in step with the worker.
 */
#include "tracking/tracking_channel.h"
#include "tracking/tracking_worker.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace lumivane::tracking;

TEST(TrackingChannel, BlockHasTheFrameShapeAndIsRegisteredByName) {
    auto channel = std::make_shared<TrackingChannel>();
    // 320 * 180 pixels of 3 bytes each make 172800.
    EXPECT_EQ(channel->video_shm->size(), 172800u);
    EXPECT_EQ(channel->video_shm_array.size(), cv::Size(320, 180));
    EXPECT_EQ(channel->video_shm_array.type(), CV_8UC3);
    EXPECT_EQ(channel->video_shm_array.data, channel->video_shm->data()) << "a view, not a copy";
    EXPECT_TRUE(lumivane::platform::named_block_exists(channel->video_shm->name()));
}

TEST(TrackingChannel, JobsPostedComeBackAsResultsFromTheWorker) {
    auto channel = std::make_shared<TrackingChannel>();
    channel->start_worker();
    channel->write_frame(cv::Mat(180, 320, CV_8UC3, cv::Scalar(1, 2, 3)));
    for (int i = 0; i < 3; ++i) {
        // Each round waits for its result before the next post, so the previous job has already
        // left the queue and try_put finds room.
        ASSERT_TRUE(
            channel->track_in_q->try_put(TrackingJob{0, 0, 1280, 720, 1280, 720, true, true}));
        auto result = channel->track_out_q->get_for(5.0);
        ASSERT_TRUE(result.has_value()) << "job " << i;
        EXPECT_TRUE(result->pointers.empty());
        EXPECT_FALSE(result->eyes.has_value());
        EXPECT_FALSE(result->face_box.has_value());
    }
}

TEST(TrackingChannel, WorkerSeesTheFrameWrittenBeforeItsJob) {
    auto channel = std::make_shared<TrackingChannel>();
    std::atomic<int> seen{-1};
    channel->start_worker([&](std::shared_ptr<JobQueue> in, std::shared_ptr<ResultQueue> out,
                              std::string name, std::array<int, 3> shape, int) {
        auto block = lumivane::platform::attach_named_block(name);
        cv::Mat frame;
        // An empty value from get() ends the loop and with it the worker.
        while (auto job = in->get()) {
            read_frame(*block, shape, frame);
            // The last pixel of the last row shows that the copy reaches the end of the block.
            // Index 2 is red in BGR order, the channel the test sets to 77.
            seen = frame.at<cv::Vec3b>(179, 319)[2];
            out->drain();
            out->put(TrackingResult{});
        }
    });
    channel->write_frame(cv::Mat(180, 320, CV_8UC3, cv::Scalar(0, 0, 77)));
    channel->track_in_q->put(TrackingJob{});
    ASSERT_TRUE(channel->track_out_q->get_for(5.0));
    EXPECT_EQ(seen.load(), 77);
}

TEST(TrackingChannel, WorkerThatCannotAttachReportsAndEnds) {
    auto in = std::make_shared<JobQueue>();
    auto out = std::make_shared<ResultQueue>();
    testing::internal::CaptureStdout();
    tracking_worker(in, out, "no_such_block", tracking_frame_shape, CV_8U); // returns at once
    const std::string text = testing::internal::GetCapturedStdout();
    // rfind with start 0 can match only at the beginning, so this tests for the prefix.
    EXPECT_EQ(text.rfind("Worker SHM Connection Error: ", 0), 0u) << text;
    EXPECT_TRUE(out->empty());
}

TEST(TrackingChannel, CleanupUnlinksOnceAndTheWorkerKeepsItsOwnMapping) {
    auto channel = std::make_shared<TrackingChannel>();
    channel->start_worker();
    const std::string name = channel->video_shm->name();
    channel->track_in_q->put(TrackingJob{}); // answered once the worker has attached
    ASSERT_TRUE(channel->track_out_q->get_for(5.0).has_value());
    channel->cleanup_shm();
    channel->cleanup_shm(); // a second call finds nothing to do
    EXPECT_FALSE(lumivane::platform::named_block_exists(name));
    EXPECT_EQ(channel->video_shm, nullptr);
    EXPECT_TRUE(channel->video_shm_array.empty());
    // The worker attached before the unlink and still answers.
    channel->track_in_q->put(TrackingJob{});
    EXPECT_TRUE(channel->track_out_q->get_for(5.0).has_value());
}

TEST(TrackingChannel, CleanupRunsOnNormalExitOnly) {
    // The threadsafe style runs the test binary afresh for the child instead of carrying on from a
    // bare fork, which matters once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto channel = std::make_shared<TrackingChannel>();
            const std::string name = channel->video_shm->name();
            // Handlers run in reverse: this one after the cleanup.
            lumivane::platform::at_process_exit([name] {
                std::fputs(lumivane::platform::named_block_exists(name) ? "kept\n" : "unlinked\n",
                           stderr);
            });
            channel->register_exit_cleanup();
            static auto keep = channel; // alive until exit
            std::exit(0);
        },
        testing::ExitedWithCode(0), "unlinked");
}
