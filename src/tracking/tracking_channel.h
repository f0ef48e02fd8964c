#pragma once

#include "common/one_slot_queue.h"
#include "common/worker.h"
#include "platform/named_block.h"
#include "tracking/tracking_types.h"

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumivane::tracking {

// An empty job ends the worker's loop.
using JobQueue = common::OneSlotQueue<std::optional<TrackingJob>>;
using ResultQueue = common::OneSlotQueue<TrackingResult>;

// Rows, columns, channels of the tracking frame.
inline constexpr std::array<int, 3> tracking_frame_shape{180, 320, 3};

using WorkerBody = std::function<void(std::shared_ptr<JobQueue>, std::shared_ptr<ResultQueue>,
                                      std::string, std::array<int, 3>, int)>;

// Everything the tracking coordinator and worker share: two one-slot queues,
// the named block that carries the small frame, and the worker thread.
class TrackingChannel : public std::enable_shared_from_this<TrackingChannel> {
public:
    // Creates the queues and the block. Throws when the block cannot be made.
    TrackingChannel();
    // Stops the worker and waits for it up to two seconds; a worker still
    // inside a model run is left to the process exit (it owns what it uses).
    ~TrackingChannel();
    TrackingChannel(const TrackingChannel&) = delete;
    TrackingChannel& operator=(const TrackingChannel&) = delete;

    // Starts the worker thread with the queues, the block's name, its shape
    // and element type. `body` is the worker over its models (worker_body);
    // without one the worker has none and says so.
    void start_worker(WorkerBody body = {});
    // Registers cleanup_shm with the process's normal-exit handlers.
    void register_exit_cleanup();
    // Lets go of this side's mapping of the block, then removes its name.
    // Runs once; later calls do nothing.
    void cleanup_shm();

    // Copies a 320 x 180 BGR frame into the block under its lock.
    void write_frame(const cv::Mat& frame_bgr);

    std::shared_ptr<JobQueue> track_in_q;
    std::shared_ptr<ResultQueue> track_out_q;
    std::array<int, 3> shm_shape = tracking_frame_shape;
    int shm_dtype = CV_8U;
    std::shared_ptr<platform::NamedBlock> video_shm;
    cv::Mat video_shm_array; // 180 x 320 x 3 over the block's memory

private:
    std::atomic<bool> cleaned_up_{false};
    common::Worker tracking_thread_{"tracking_worker"};
};

// Copies the block's frame into `dst` under the block's lock.
void read_frame(platform::NamedBlock& block, const std::array<int, 3>& shape, cv::Mat& dst);

} // namespace lumivane::tracking
