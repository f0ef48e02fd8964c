/*
 * Runs camera requests one at a time on a worker thread and returns their results through an
 * outbox as closures. A request wraps its device call in a State::Work, which push() ties to the
 * current camera and queues under a key. On the worker, the job makes the call through attempt(),
 * logs a failure with report() and returns the closure that calls the caller's callback. Property
 * reads also share a mutex-guarded table of waiting callbacks, so that one reading can serve
 * several callers. stop() drops the outbox before it ends the worker.
 */
#include "camera_control/camera_controller.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "capture/threaded_camera.h"
#include "common/console.h"
#include "common/outbox.h"
#include "common/worker.h"

namespace lumivane::camera_control {

using capture::ThreadedCamera;

namespace {

using ReadCallback = std::function<void(const PropertyResult&)>;

// Runs fn and returns the text of what it threw (empty when it did not).
template <typename Fn> std::string attempt(Fn&& fn) {
    try {
        fn();
        return {};
    } catch (const std::exception& e) {
        // Callers take an empty string for success, so an exception with an empty message must
        // still yield some text.
        return e.what()[0] ? e.what() : "unknown error";
    } catch (...) {
        return "unknown error";
    }
}

void report(const std::string& what, const std::string& error) {
    if (!error.empty())
        common::console_line("Camera request failed (" + what + "): " + error);
}

constexpr const char* kNoCamera = "no camera object";

// Callers waiting for a reading still queued, by the read's key.
struct PendingReads {
    // Guards by_key, which get_property() fills on the calling thread and the read job empties on
    // the worker.
    std::mutex mutex;
    // An entry lasts from the first request for a key until its job starts, so its presence means
    // that a reading is still queued.
    std::map<std::string, std::shared_ptr<std::vector<ReadCallback>>> by_key;
};

} // namespace

struct CameraController::State {
    std::shared_ptr<ThreadedCamera> camera; // main thread only
    // Results not yet delivered go with the outbox at stop().
    std::unique_ptr<common::Outbox> outbox = std::make_unique<common::Outbox>();
    // Shared because a read job holds its own reference and may still be running after stop() has
    // given up waiting.
    std::shared_ptr<PendingReads> reads = std::make_shared<PendingReads>();
    common::Worker worker{"camera controller"};
    bool stopped = false;

    // A job for the camera it was made for; its answer runs on the main thread.
    using Work = std::function<std::function<void()>(ThreadedCamera*)>;
    // Reads the camera member here, on the calling thread, so a later set_camera() does not
    // redirect the job. Without a camera the job still runs and gets a null pointer, which each
    // Work has to check.
    void push(const std::string& key, Work work) {
        // The last reference to a replaced camera may end with the job, off the main thread.
        worker.request([cam = camera, work = std::move(work)] { return work(cam.get()); }, key);
    }
};

CameraController::CameraController(std::shared_ptr<ThreadedCamera> camera)
    : CameraController(std::move(camera), Options{}) {}

CameraController::CameraController(std::shared_ptr<ThreadedCamera> camera, Options options)
    : state_(std::make_shared<State>()), options_(options) {
    state_->camera = std::move(camera);
    common::Worker::Loop loop;
    // Connects the closures the jobs return to the outbox; it has to be set before the worker
    // starts with this loop.
    loop.answers = state_->outbox->state();
    state_->worker.start_jobs(std::move(loop));
}

CameraController::~CameraController() {
    stop(options_.exit_timeout_s);
}

void CameraController::set_camera(std::shared_ptr<ThreadedCamera> camera) {
    state_->camera = std::move(camera);
}

std::shared_ptr<ThreadedCamera> CameraController::camera() const {
    return state_->camera;
}

void CameraController::set_standby(bool is_standby, bool is_mirrored,
                                   std::function<void(const StandbyResult&)> done) {
    State::Work work = [is_standby, is_mirrored,
                        done = std::move(done)](ThreadedCamera* cam) -> std::function<void()> {
        StandbyResult r;
        if (!cam) {
            r.error = kNoCamera;
        } else {
            r.error = attempt([&] {
                // The driver settings' Done restarts the camera; until then
                // the device is theirs.
                if (!is_standby && cam->device_lent.load())
                    throw std::runtime_error(
                        "the driver settings hold the camera; Done starts it again");
                // A wake-up of a camera that runs has nothing to open: it
                // would open the device a second time.
                const bool running = !cam->standby.load() && !cam->camera_failed.load();
                // Standby is passed on in every case, a wake-up only when the camera is in standby
                // or has failed. With standby false and camera_failed true, for example, running
                // is false and the device is opened again.
                if (is_standby || !running)
                    cam->set_standby(is_standby, is_mirrored);
            });
            // Read back even after an exception, so the result tells the camera's actual state and
            // not the requested one.
            r.standby = cam->standby.load();
            r.camera_failed = cam->camera_failed.load();
        }
        report(is_standby ? "standby on" : "standby off", r.error);
        // An empty closure means there is nothing to deliver; the failure has been logged by then
        // either way.
        if (!done)
            return {};
        return [done, r] { done(r); };
    };
    state_->push("standby", std::move(work));
}

void CameraController::change_source(const capture::BootRequest& request,
                                     std::function<void(const SourceResult&)> done) {
    State::Work work = [request,
                        done = std::move(done)](ThreadedCamera* cam) -> std::function<void()> {
        SourceResult r;
        r.src = request.src_index;
        if (!cam) {
            r.error = kNoCamera;
        } else {
            r.error = attempt([&] { cam->change_source(request); });
            // A switch that returns without throwing still counts as failed when the camera's
            // failure flag is set.
            r.ok = r.error.empty() && !cam->camera_failed.load();
        }
        report("camera switch to index " + std::to_string(request.src_index), r.error);
        if (!done)
            return {};
        return [done, r] { done(r); };
    };
    state_->push("source", std::move(work));
}

void CameraController::set_property(int prop, double value,
                                    std::function<void(const PropertyResult&)> done) {
    State::Work work = [prop, value,
                        done = std::move(done)](ThreadedCamera* cam) -> std::function<void()> {
        PropertyResult r;
        r.prop = prop;
        r.value = value;
        if (!cam)
            r.error = kNoCamera;
        else
            r.error = attempt([&] { r.ok = cam->set(prop, value); });
        // Logs only exceptions and a missing camera. A device that merely refuses the value leaves
        // ok false and the error empty, which the callback alone can see.
        report("write property " + std::to_string(prop), r.error);
        if (!done)
            return {};
        return [done, r] { done(r); };
    };
    // The property number is part of the key, so a pending write to property 10 is replaced by
    // another write to 10 but not by one to 11.
    state_->push("set " + std::to_string(prop), std::move(work));
}

void CameraController::get_property(int prop, std::function<void(const PropertyResult&)> done) {
    const std::string key = "get " + std::to_string(prop);
    {
        // One reading answers every caller that asks while it waits.
        std::lock_guard lock(state_->reads->mutex);
        // operator[] creates a null pointer for a new key, so null here means that no reading of
        // this property is queued.
        auto& waiting = state_->reads->by_key[key];
        const bool queued = waiting != nullptr;
        if (!queued)
            waiting = std::make_shared<std::vector<ReadCallback>>();
        if (done)
            waiting->push_back(std::move(done));
        // The caller has joined the waiting list, and the queued job keeps its place. Pushing
        // again under the same key would replace that job and move the reading to the end of the
        // queue.
        if (queued)
            return;
    }
    State::Work work = [prop, key,
                        reads = state_->reads](ThreadedCamera* cam) -> std::function<void()> {
        std::shared_ptr<std::vector<ReadCallback>> readers;
        {
            // From here on no caller joins this reading.
            std::lock_guard lock(reads->mutex);
            // Taking the list and erasing the key under one lock means a caller arriving during
            // the device read finds no entry and queues a fresh reading, instead of joining a list
            // already being served.
            readers = std::move(reads->by_key[key]);
            reads->by_key.erase(key);
        }
        PropertyResult r;
        r.prop = prop;
        if (!cam) {
            r.error = kNoCamera;
        } else {
            r.error = attempt([&] { r.value = cam->get(prop); });
            r.ok = r.error.empty();
        }
        report("read property " + std::to_string(prop), r.error);
        // The list left the table under the lock, so nothing appends to it any more and it can be
        // walked without locking. If no caller gave a callback, the loop does nothing.
        return [readers, r] {
            for (const auto& cb : *readers)
                cb(r);
        };
    };
    state_->push(key, std::move(work));
}

void CameraController::run(const std::string& key, std::function<void(ThreadedCamera&)> work,
                           std::function<void(const std::string& error)> done) {
    State::Work job = [key, work = std::move(work),
                       done = std::move(done)](ThreadedCamera* cam) -> std::function<void()> {
        // Without a camera the work is skipped and done receives the error text; an empty string
        // tells it that the work succeeded.
        const std::string error = cam ? attempt([&] { work(*cam); }) : kNoCamera;
        report(key.empty() ? "device job" : key, error);
        if (!done)
            return {};
        return [done, error] { done(error); };
    };
    state_->push(key, std::move(job));
}

bool CameraController::busy() const {
    return state_->worker.busy();
}

bool CameraController::stop(double timeout_s) {
    state_->outbox.reset(); // results not yet delivered are dropped
    // Only the first call waits for the worker and logs a timeout. Later calls pass 0.0 and just
    // return whether it has ended, so the destructor does not wait a second time after an explicit
    // stop().
    if (std::exchange(state_->stopped, true))
        return state_->worker.stop(0.0);
    if (state_->worker.stop(timeout_s))
        return true;
    common::console_line("The camera did not answer in time; its last request is left running.");
    return false;
}

} // namespace lumivane::camera_control
