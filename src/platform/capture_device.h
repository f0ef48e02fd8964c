#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Capture devices (cameras) behind one small interface: the OpenCV V4L2
// implementation, the stand-in camera that plays a video file, and the
// scripted fake used by tests.
namespace lumivane::platform {

// One opened (or failed-to-open) capture device. Property identifiers and
// values are OpenCV's (cv::CAP_PROP_*). Not thread-safe: the owner serialises
// every call.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    virtual bool isOpened() const = 0;
    // Property write; false when the device refuses it.
    virtual bool set(int prop, double value) = 0;
    // Property read; -1 for a control the device does not have, 0 for a
    // property the back end does not know.
    virtual double get(int prop) const = 0;
    // Property read that tells a missing control from a value: nullopt when
    // the device itself answers that it has no such property (a reading of
    // -1 may be a value: an exposure of 0.5 s is -1).
    virtual std::optional<double> query(int prop) const = 0;
    virtual bool grab() = 0;
    // Decodes the grabbed frame into an 8-bit BGR image.
    virtual bool retrieve(cv::Mat& frame) = 0;
    virtual bool read(cv::Mat& frame) { return grab() && retrieve(frame); }
    virtual void release() = 0;
    // The capture library's name of the back end in use ("V4L2"); empty when
    // there is none.
    virtual std::string getBackendName() const = 0;
};

// Opens capture devices by the operating system's device index.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Never null: a device that cannot be opened reports isOpened() false and
    // fails its reads, so callers can treat it like any other device.
    // `api` is an OpenCV back-end preference (cv::CAP_V4L2, cv::CAP_ANY, ...).
    virtual std::unique_ptr<CaptureDevice> open(int index, int api) = 0;
};

// Name of the environment variable that selects the stand-in camera.
inline constexpr const char* kCameraSourceEnv = "LUMIVANE_CAMERA_SOURCE";

// The video file named by LUMIVANE_CAMERA_SOURCE when it is set and names a
// readable regular file; empty otherwise.
std::string stand_in_camera_file();
// What LUMIVANE_CAMERA_SOURCE names, playable or not; empty when unset.
std::string stand_in_camera_request();
// The files it names: one, or several separated by ':' (the stand-in cameras
// at indices 0, 1, ...); empty when unset.
std::vector<std::string> stand_in_camera_files();

// The device index under which the stand-in camera is listed and opened.
inline constexpr int kStandInCameraIndex = 0;

// The machine's capture devices: with the stand-in asked for, index i plays
// its i-th file (and fails when it cannot) and later indices open V4L2
// devices; otherwise every index opens the V4L2 device /dev/video<index>.
std::shared_ptr<CaptureSource> system_capture_source();

} // namespace lumivane::platform
