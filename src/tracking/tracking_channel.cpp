/*
 * Connects a frame producer with a tracking thread through a job queue, a result queue and a named
 * memory block for the pixels. The constructor creates all three, start_worker hands them to the
 * thread's body, and write_frame and read_frame copy pixels in and out under the block's mutex.
 * start_worker reads the block's name, so it has to come before cleanup_shm, after which
 * write_frame does nothing.
 */
#include "tracking/tracking_channel.h"

#include "tracking/tracking_worker.h"

#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace lumivane::tracking {

namespace {
std::size_t byte_count(const std::array<int, 3>& shape) {
    // Widening the first factor makes the whole product be computed in std::size_t rather than
    // int.
    return static_cast<std::size_t>(shape[0]) * shape[1] * shape[2];
}
} // namespace

TrackingChannel::TrackingChannel()
    : track_in_q(std::make_shared<JobQueue>()), track_out_q(std::make_shared<ResultQueue>()) {
    video_shm = platform::create_named_block(byte_count(shm_shape));
    // A view on the block's bytes, not a copy: writing to this matrix writes to the shared memory.
    video_shm_array = cv::Mat(shm_shape[0], shm_shape[1], CV_MAKETYPE(shm_dtype, shm_shape[2]),
                              video_shm->data());
}

TrackingChannel::~TrackingChannel() {
    if (!tracking_thread_.ended()) {
        // A waiting job would keep the slot taken; the stop job replaces it.
        while (!track_in_q->try_put(std::nullopt))
            track_in_q->drain();
    }
    tracking_thread_.stop(2.0);
}

void TrackingChannel::start_worker(WorkerBody body) {
    if (!tracking_thread_.ended())
        throw std::logic_error("the tracking worker is already running");
    if (!body)
        body = worker_body({}); // no models: every job gets an empty result
    // The job captures copies and shared pointers but not this, so the queues live as long as the
    // body uses them. The block is passed by name, not as a pointer.
    tracking_thread_.start([body = std::move(body), in = track_in_q, out = track_out_q,
                            name = video_shm->name(), shape = shm_shape,
                            dtype = shm_dtype] { body(in, out, name, shape, dtype); });
}

void TrackingChannel::register_exit_cleanup() {
    // A weak pointer keeps the exit handler from prolonging the channel's life. It needs a channel
    // already owned by a shared_ptr; otherwise it is empty and the handler does nothing.
    std::weak_ptr<TrackingChannel> weak = weak_from_this();
    platform::at_process_exit([weak] {
        if (auto self = weak.lock())
            self->cleanup_shm();
    });
}

void TrackingChannel::cleanup_shm() {
    // The exchange lets only the first caller through, whether that is the exit handler or a
    // direct call.
    if (cleaned_up_.exchange(true))
        return;
    if (!video_shm)
        return;
    // The name is copied and the view released before the block goes, because both depend on it.
    const std::string name = video_shm->name();
    video_shm_array.release();
    video_shm.reset();
    platform::unlink_named_block(name);
}

void TrackingChannel::write_frame(const cv::Mat& frame_bgr) {
    if (!video_shm)
        return;
    // copyTo reallocates a destination of another size or type, which would silently detach the
    // view from the shared memory.
    if (frame_bgr.rows != shm_shape[0] || frame_bgr.cols != shm_shape[1] ||
        frame_bgr.type() != video_shm_array.type())
        throw std::invalid_argument("tracking frame must be 320 x 180 BGR");
    std::lock_guard lock(video_shm->mutex());
    frame_bgr.copyTo(video_shm_array);
}

void read_frame(platform::NamedBlock& block, const std::array<int, 3>& shape, cv::Mat& dst) {
    cv::Mat view(shape[0], shape[1], CV_8UC(shape[2]), block.data());
    // Held for the copy only; the caller then works on dst without blocking write_frame.
    std::lock_guard lock(block.mutex());
    view.copyTo(dst);
}

} // namespace lumivane::tracking
