#pragma once

#include "tracking/landmarker.h"
#include "tracking/tracking_channel.h"

namespace lumivane::tracking {

// The models' settings: video mode, two hands at the light model, one face
// with the irises.
HandsOptions worker_hands_options();
FaceMeshOptions worker_face_mesh_options();

struct JobLandmarks {
    std::vector<HandLandmarks> hands;
    std::vector<FaceLandmarks> faces;
};

// One job's models on one picture: the hands, with the face beside them
// through `beside`; the same landmarks as running one after the other.
JobLandmarks run_landmark_models(LandmarkModels& models, const cv::Mat& rgb, bool run_hands,
                                 bool run_face, const RunBeside& beside = run_in_turn);

// The worker's thread body: attaches the block by name, builds the models
// once, then answers every job with one result until an empty job arrives.
// When the block cannot be attached it prints "Worker SHM Connection Error: "
// and the error and ends. When the models cannot be built (no factory, or it
// throws) it says once that tracking is not available and answers every job
// with an empty result. A job that fails (a crop of no area, a model error)
// is reported once per distinct error and answered with an empty result.
void tracking_worker(std::shared_ptr<JobQueue> track_in_q, std::shared_ptr<ResultQueue> track_out_q,
                     std::string shm_name, std::array<int, 3> shm_shape, int shm_dtype,
                     LandmarkModelFactory factory = {});

// tracking_worker over these models, for TrackingChannel::start_worker.
WorkerBody worker_body(LandmarkModelFactory factory);

} // namespace lumivane::tracking
