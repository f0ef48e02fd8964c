#include "tracking/tracking_worker.h"

#include "common/console.h"

namespace lumivane::tracking {

void tracking_worker(std::shared_ptr<JobQueue> track_in_q, std::shared_ptr<ResultQueue> track_out_q,
                     std::string shm_name, std::array<int, 3> shm_shape, int shm_dtype) {
    std::shared_ptr<platform::NamedBlock> block;
    try {
        block = platform::attach_named_block(shm_name);
        const std::size_t need = static_cast<std::size_t>(shm_shape[0]) * shm_shape[1] *
                                 shm_shape[2] * CV_ELEM_SIZE1(shm_dtype);
        if (block->size() < need)
            throw std::runtime_error("block '" + shm_name + "' is smaller than the frame");
    } catch (const std::exception& e) {
        common::console_line(std::string("Worker SHM Connection Error: ") + e.what());
        return;
    }

    cv::Mat frame;
    while (true) {
        std::optional<TrackingJob> job = track_in_q->get();
        if (!job)
            break;
        read_frame(*block, shm_shape, frame);
        // No landmark models yet: every job is answered with an empty result.
        TrackingResult result;
        track_out_q->drain();
        track_out_q->put(std::move(result));
    }
    block.reset(); // our own mapping only; the name stays for its owner
}

} // namespace lumivane::tracking
