#pragma once

#include "tracking/tracking_channel.h"

namespace lumivane::tracking {

// The worker's thread body: attaches the block by name, then answers every job
// with one result until an empty job arrives. When the block cannot be
// attached it prints "Worker SHM Connection Error: " and the error and ends.
void tracking_worker(std::shared_ptr<JobQueue> track_in_q, std::shared_ptr<ResultQueue> track_out_q,
                     std::string shm_name, std::array<int, 3> shm_shape, int shm_dtype);

} // namespace lumivane::tracking
