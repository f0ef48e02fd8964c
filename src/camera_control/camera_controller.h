#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/native_capture.h"

namespace lumivane::capture {
class ThreadedCamera;
}

namespace lumivane::camera_control {

// What a standby toggle left behind.
struct StandbyResult {
    bool standby = false;       // the camera's standby flag afterwards
    bool camera_failed = false; // a wake-up that found no device
    std::string error;          // set when the operation threw or there was no camera
};

struct SourceResult {
    int src = 0;
    bool ok = false; // the new device runs
    std::string error;
};

// A property write (value = the value written, ok = the device's answer) or
// read (value = the reading, ok = true when it could be read).
struct PropertyResult {
    int prop = 0;
    double value = 0.0;
    bool ok = false;
    std::string error;
};

// Device work for the camera object, on a worker thread of its own, so the
// main thread never waits for a device: standby, camera switch, property
// writes and reads, and any other device job. Every request returns at once;
// its result is posted to the main thread.
//
// Requests run one at a time in the order given, with one exception: a
// request replaces a pending one with the same key (a property write the same
// property, a standby toggle a standby toggle, a switch a switch) and moves to
// the end of the queue. A slider dragged over fifty values thus writes the
// first and the last, not fifty. A replaced request's callback never runs,
// except for reads: the callbacks of merged reads all receive the one answer.
//
// Create, call and destroy on the main thread (the thread of the Qt
// application object, where the callbacks run).
class CameraController {
public:
    struct Options {
        // Longest wait for the worker when the controller goes away; a device
        // that does not answer by then is left to its thread.
        double exit_timeout_s = 2.0;
    };

    explicit CameraController(std::shared_ptr<capture::ThreadedCamera> camera);
    CameraController(std::shared_ptr<capture::ThreadedCamera> camera, Options options);
    ~CameraController(); // stop(exit_timeout_s)
    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

    // The camera object later requests go to (a rebuilt camera replaces the
    // old one); requests already queued keep the camera they were made for.
    void set_camera(std::shared_ptr<capture::ThreadedCamera> camera);
    std::shared_ptr<capture::ThreadedCamera> camera() const;

    void set_standby(bool is_standby, bool is_mirrored,
                     std::function<void(const StandbyResult&)> done = {});
    void change_source(const capture::BootRequest& request,
                       std::function<void(const SourceResult&)> done = {});
    void set_property(int prop, double value, std::function<void(const PropertyResult&)> done = {});
    void get_property(int prop, std::function<void(const PropertyResult&)> done);
    // Any other device job (capability scans, the driver dialog's device
    // work). A non-empty key coalesces like the requests above. `work` runs on
    // the worker and must not touch widgets; `done` runs on the main thread.
    void run(const std::string& key, std::function<void(capture::ThreadedCamera&)> work,
             std::function<void(const std::string& error)> done = {});

    // True while a request is queued or running.
    bool busy() const;
    // Drops queued requests and waits at most `timeout_s` for the running one;
    // later requests are refused. True when the worker ended in time.
    bool stop(double timeout_s);

    struct State;

private:
    std::shared_ptr<State> state_;
    Options options_;
};

} // namespace lumivane::camera_control
