#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/outbox.h"
#include "common/worker.h"
#include "platform/capture_device.h"
#include "platform/video_devices.h"

namespace lumivane::capture {
class ThreadedCamera;
}
namespace lumivane::common {
class Clock;
}

namespace lumivane::camera_control {

// The camera's device lent to the driver settings dialog. The camera object
// is stopped and its device closed; a temporary capture opens the same
// device, and its frames are published into the camera object every frame
// period so the output keeps showing the live picture. Every use of the
// temporary capture (the preview, the format re-lock, control writes, the
// read-back, the release) runs on the session's own thread, one at a time,
// so the main thread never waits for the device and nothing touches the
// capture concurrently.
//
// Create, call and destroy on the main thread; `done` callbacks run there.
class DriverSession {
public:
    struct Options {
        double frame_period_s = 0.03;
        double relock_pause_s = 0.15;
        int discard_frames = 5;
        // Longest wait for the camera's threads, and for the session's
        // thread when the session goes.
        double wait_s = 2.0;
        // Where the controls come from: the capture device's own properties
        // (the stand-in camera, fakes) or the V4L2 node of the index.
        bool device_properties = false;
        common::Clock* clock = nullptr; // null: the system clock
    };

    DriverSession(std::shared_ptr<capture::ThreadedCamera> camera,
                  std::shared_ptr<platform::CaptureSource> devices, int index, Options options);
    ~DriverSession(); // releases the temporary capture; the camera stays as it is
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    // Stops the camera, opens the temporary capture (MJPG 1280x720 at 30),
    // reads and drops a few frames, then previews. `opened` is false when the
    // device did not open (the preview then publishes nothing).
    void open(std::function<void(bool opened)> done);
    void controls(std::function<void(std::vector<platform::DeviceControl>)> done);
    void set_control(std::uint32_t id, long long value);
    // The preview pauses while the format is requested again.
    void relock(std::function<void()> done);
    // Readings of OpenCV properties through the temporary capture (nullopt
    // when the device has no such property or cannot be read).
    void read_properties(std::vector<int> props,
                         std::function<void(std::vector<std::optional<double>>)> done);
    // Releases the temporary capture, then reopens the camera object on the
    // format it had and starts it again. `camera_ok` is false when the device
    // did not open again (the camera then shows its failure).
    void finish(std::function<void(bool camera_ok)> done);

    struct Shared;

private:
    common::Outbox outbox_;
    std::shared_ptr<Shared> shared_;
    common::Worker worker_{"driver settings"};
};

// The properties a capture device keeps, shown as controls (the stand-in
// camera has no driver of its own): its readings, ranges of the camera tab.
std::vector<platform::DeviceControl> kept_property_controls(platform::CaptureDevice& device);

} // namespace lumivane::camera_control
