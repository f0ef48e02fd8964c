#include "camera_control/camera_controller.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "capture/threaded_camera.h"
#include "common/console.h"
#include "common/event.h"
#include "common/guarded.h"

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

// Receives the worker's wake-up on the main thread. The results themselves
// travel through the controller's own locked outbox, not inside the event.
class Mailbox final : public QObject {
public:
    explicit Mailbox(std::function<void()> drain) : drain_(std::move(drain)) {}
    // Our posted events are the only user events it gets; the event is not
    // read here (the worker built it).
    void customEvent(QEvent*) override { common::guarded("camera controller result", drain_); }

private:
    std::function<void()> drain_;
};

} // namespace

struct CameraController::State {
    // The worker's job: runs on the worker with the camera it was made for
    // and returns what the main thread then runs (may be empty).
    struct Job {
        std::string key;
        std::shared_ptr<ThreadedCamera> camera;
        std::function<std::function<void()>(ThreadedCamera*)> work;
        // Reads only: every caller waiting for this reading.
        std::shared_ptr<std::vector<ReadCallback>> readers;
    };

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool running = false;
    bool stopping = false;
    std::shared_ptr<ThreadedCamera> camera; // main thread only

    // Continuations waiting for the main thread, and where to wake it; both
    // under `mutex`. The mailbox is cleared before it is deleted, so a worker
    // never posts to a deleted object.
    std::vector<std::function<void()>> outbox;
    QObject* mailbox = nullptr;
    common::Event finished;
    std::thread worker;

    // Queues a job; a pending one with the same key gives way to it.
    bool push(Job job) {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return false;
            if (!job.key.empty()) {
                auto same = std::find_if(queue.begin(), queue.end(),
                                         [&](const Job& j) { return j.key == job.key; });
                if (same != queue.end()) {
                    if (job.readers && same->readers) {
                        // One reading answers every waiting caller.
                        same->readers->insert(same->readers->end(), job.readers->begin(),
                                              job.readers->end());
                        return true;
                    }
                    queue.erase(same);
                }
            }
            queue.push_back(std::move(job));
        }
        wake.notify_one();
        return true;
    }

    void loop() {
        while (true) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (stopping)
                    break;
                job = std::move(queue.front());
                queue.pop_front();
                running = true;
            }
            std::function<void()> then;
            common::guarded("camera controller", [&] { then = job.work(job.camera.get()); });
            // The last reference to a replaced camera may end here, off the main thread.
            job = {};
            std::lock_guard lock(mutex);
            running = false;
            if (then && mailbox) {
                outbox.push_back(std::move(then));
                if (outbox.size() == 1)
                    QCoreApplication::postEvent(mailbox, new QEvent(QEvent::User));
            }
        }
        finished.set();
    }

    // Main thread: runs what the worker has finished, in order.
    void drain() {
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex);
            ready.swap(outbox);
        }
        for (auto& fn : ready)
            common::guarded("camera controller result", fn);
    }
};

CameraController::CameraController(std::shared_ptr<ThreadedCamera> camera)
    : CameraController(std::move(camera), Options{}) {}

CameraController::CameraController(std::shared_ptr<ThreadedCamera> camera, Options options)
    : state_(std::make_shared<State>()), options_(options) {
    state_->camera = std::move(camera);
    state_->mailbox = new Mailbox([state = state_.get()] { state->drain(); });
    // The thread shares the state, so a worker left behind at exit never
    // outlives what it uses.
    state_->worker = std::thread([state = state_] { state->loop(); });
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
    State::Job job;
    job.key = "standby";
    job.camera = state_->camera;
    job.work = [is_standby, is_mirrored,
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
                if (is_standby || !running)
                    cam->set_standby(is_standby, is_mirrored);
            });
            r.standby = cam->standby.load();
            r.camera_failed = cam->camera_failed.load();
        }
        report(is_standby ? "standby on" : "standby off", r.error);
        if (!done)
            return {};
        return [done, r] { done(r); };
    };
    state_->push(std::move(job));
}

void CameraController::change_source(const capture::BootRequest& request,
                                     std::function<void(const SourceResult&)> done) {
    State::Job job;
    job.key = "source";
    job.camera = state_->camera;
    job.work = [request, done = std::move(done)](ThreadedCamera* cam) -> std::function<void()> {
        SourceResult r;
        r.src = request.src_index;
        if (!cam) {
            r.error = kNoCamera;
        } else {
            r.error = attempt([&] { cam->change_source(request); });
            r.ok = r.error.empty() && !cam->camera_failed.load();
        }
        report("camera switch to index " + std::to_string(request.src_index), r.error);
        if (!done)
            return {};
        return [done, r] { done(r); };
    };
    state_->push(std::move(job));
}

void CameraController::set_property(int prop, double value,
                                    std::function<void(const PropertyResult&)> done) {
    State::Job job;
    job.key = "set " + std::to_string(prop);
    job.camera = state_->camera;
    job.work = [prop, value, done = std::move(done)](ThreadedCamera* cam) -> std::function<void()> {
        PropertyResult r;
        r.prop = prop;
        r.value = value;
        if (!cam)
            r.error = kNoCamera;
        else
            r.error = attempt([&] { r.ok = cam->set(prop, value); });
        report("write property " + std::to_string(prop), r.error);
        if (!done)
            return {};
        return [done, r] { done(r); };
    };
    state_->push(std::move(job));
}

void CameraController::get_property(int prop, std::function<void(const PropertyResult&)> done) {
    State::Job job;
    job.key = "get " + std::to_string(prop);
    job.camera = state_->camera;
    job.readers = std::make_shared<std::vector<ReadCallback>>();
    if (done)
        job.readers->push_back(std::move(done));
    job.work = [prop, readers = job.readers](ThreadedCamera* cam) -> std::function<void()> {
        PropertyResult r;
        r.prop = prop;
        if (!cam) {
            r.error = kNoCamera;
        } else {
            r.error = attempt([&] { r.value = cam->get(prop); });
            r.ok = r.error.empty();
        }
        report("read property " + std::to_string(prop), r.error);
        // The queue no longer holds this job, so no caller joins it now.
        return [readers, r] {
            for (const auto& cb : *readers)
                cb(r);
        };
    };
    state_->push(std::move(job));
}

void CameraController::run(const std::string& key, std::function<void(ThreadedCamera&)> work,
                           std::function<void(const std::string& error)> done) {
    State::Job job;
    job.key = key;
    job.camera = state_->camera;
    job.work = [key, work = std::move(work),
                done = std::move(done)](ThreadedCamera* cam) -> std::function<void()> {
        const std::string error = cam ? attempt([&] { work(*cam); }) : kNoCamera;
        report(key.empty() ? "device job" : key, error);
        if (!done)
            return {};
        return [done, error] { done(error); };
    };
    state_->push(std::move(job));
}

bool CameraController::busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->running || !state_->queue.empty();
}

bool CameraController::stop(double timeout_s) {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
    }
    state_->wake.notify_all();
    QObject* mailbox = nullptr;
    {
        // Results not yet delivered are dropped with the mailbox.
        std::lock_guard lock(state_->mutex);
        std::swap(mailbox, state_->mailbox);
        state_->outbox.clear();
    }
    delete mailbox;
    if (!state_->worker.joinable())
        return state_->finished.is_set();
    if (state_->finished.wait_for(timeout_s)) {
        state_->worker.join();
        return true;
    }
    common::console_line("The camera did not answer in time; its last request is left running.");
    state_->worker.detach();
    return false;
}

} // namespace lumivane::camera_control
