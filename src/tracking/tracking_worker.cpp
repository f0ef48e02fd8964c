/*
 * Turns the newest picture in the shared block into landmarks in output-frame pixels, one job at a
 * time on the worker's thread. The job carries only the crop, the frame size and the model flags;
 * the pixels come from the block when the job is taken up. Models and picture buffers are locals
 * of the loop, so they last from job to job without being shared with the coordinator. A failure
 * inside a job becomes an empty result and the loop goes on, while a failed attach or an empty job
 * ends it.
 */
#include "tracking/tracking_worker.h"

#include "common/console.h"
#include "tracking/landmark_reading.h"
#include "tracking/side_thread.h"

#include <opencv2/imgproc.hpp>

#include <functional>
#include <stdexcept>

namespace lumivane::tracking {

HandsOptions worker_hands_options() {
    HandsOptions o;
    // Video mode carries tracking over from one picture to the next, so the same model object has
    // to serve successive jobs.
    o.static_image_mode = false;
    o.max_num_hands = 2;
    o.model_complexity = 0;
    o.min_detection_confidence = 0.7f;
    o.min_tracking_confidence = 0.7f;
    return o;
}

FaceMeshOptions worker_face_mesh_options() {
    FaceMeshOptions o;
    o.static_image_mode = false;
    o.max_num_faces = 1;
    // The iris points exist only in the refined mesh, and the eye centres are read from them.
    o.refine_landmarks = true;
    o.min_detection_confidence = 0.6f;
    o.min_tracking_confidence = 0.6f;
    return o;
}

namespace {

// Both models, or none with the reason printed once.
LandmarkModels build_models(const LandmarkModelFactory& factory) {
    std::string reason;
    try {
        // Thrown inside the function's own try block so that every cause ends in the same console
        // line and an empty pair of models.
        if (!factory)
            throw std::runtime_error("hand and face models are not built");
        LandmarkModels m = factory(worker_hands_options(), worker_face_mesh_options());
        // One missing model discards the other too; the worker runs with both or with none.
        if (!m.hands || !m.face_mesh)
            throw std::runtime_error("the model factory gave no hand or no face model");
        return m;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    common::console_line("Hand and face tracking is not available: " + reason);
    return {};
}

// The newest result only: a result nobody took is dropped, never delivered late.
void hand_off(ResultQueue& out, TrackingResult result) {
    // Emptying the slot first lets the put find it free. The coordinator may take the old result
    // between the two calls, in which case try_get simply returns nothing.
    while (!out.empty())
        out.try_get();
    out.put(std::move(result));
}

} // namespace

JobLandmarks run_landmark_models(LandmarkModels& models, const cv::Mat& rgb, bool run_hands,
                                 bool run_face, const RunBeside& beside) {
    JobLandmarks out;
    // The two models fill different members of `out`, so neither writes where the other does. With
    // both flags false no model runs and both lists stay empty.
    if (run_hands && run_face)
        out.hands = models.hands->process_beside(
            rgb, beside, [&] { out.faces = models.face_mesh->process(rgb); });
    else if (run_hands)
        out.hands = models.hands->process(rgb);
    else if (run_face)
        out.faces = models.face_mesh->process(rgb);
    return out;
}

void tracking_worker(std::shared_ptr<JobQueue> track_in_q, std::shared_ptr<ResultQueue> track_out_q,
                     std::string shm_name, std::array<int, 3> shm_shape, int shm_dtype,
                     LandmarkModelFactory factory) {
    std::shared_ptr<platform::NamedBlock> block;
    try {
        block = platform::attach_named_block(shm_name);
        // For 180 x 320 x 3 bytes this is 172800. Checking once before the loop keeps the later
        // frame reads within the block.
        const std::size_t need = static_cast<std::size_t>(shm_shape[0]) * shm_shape[1] *
                                 shm_shape[2] * CV_ELEM_SIZE1(shm_dtype);
        if (block->size() < need)
            throw std::runtime_error("block '" + shm_name + "' is smaller than the frame");
    } catch (const std::exception& e) {
        common::console_line(std::string("Worker SHM Connection Error: ") + e.what());
        return;
    }

    LandmarkModels models = build_models(factory);
    const bool have_models = models.hands && models.face_mesh;

    std::unique_ptr<SideThread> side; // started with the first job that runs models
    cv::Mat local_frame, rgb;
    // Only the last text is remembered, and a job that succeeds does not clear it: errors A, A, B,
    // A print as A, B, A.
    std::string last_error;
    while (true) {
        std::optional<TrackingJob> job = track_in_q->get();
        if (!job)
            break;
        TrackingResult result;
        try {
            // Comes before the frame is read, so a crop rejected here costs no copy and no model
            // run.
            const FrameMapping map = FrameMapping::of(*job);
            // The models work on this private copy, so the block's lock is not held during a model
            // run and the coordinator can write the next frame meanwhile.
            read_frame(*block, shm_shape, local_frame);
            cv::cvtColor(local_frame, rgb, cv::COLOR_BGR2RGB);
            if (have_models) {
                if (!side)
                    side = std::make_unique<SideThread>();
                const JobLandmarks found = run_landmark_models(models, rgb, job->run_hands,
                                                               job->run_face, std::ref(*side));
                result = read_landmarks(found.hands, found.faces, map);
            }
        } catch (const std::exception& e) {
            result = {};
            // An engine that fails on every job says so once, not 14 times a second.
            if (last_error != e.what()) {
                last_error = e.what();
                common::console_line("Tracking job failed: " + last_error);
            }
        } catch (...) {
            result = {};
            if (last_error != "unknown error") {
                last_error = "unknown error";
                common::console_line("Tracking job failed: " + last_error);
            }
        }
        // Reached after failures and without models as well. The empty answer matters: once
        // published, it replaces the hands and face of the result before it.
        hand_off(*track_out_q, std::move(result));
    }
    block.reset(); // our own mapping only; the name stays for its owner
}

WorkerBody worker_body(LandmarkModelFactory factory) {
    // The models are not built here but when the body runs, on the worker's thread. Each call
    // passes on a copy of the factory, so the body can be called again.
    return [factory = std::move(factory)](std::shared_ptr<JobQueue> in,
                                          std::shared_ptr<ResultQueue> out, std::string name,
                                          std::array<int, 3> shape, int dtype) {
        tracking_worker(std::move(in), std::move(out), std::move(name), shape, dtype, factory);
    };
}

} // namespace lumivane::tracking
