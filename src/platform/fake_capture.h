#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture_device.h"

// A scripted capture source for tests: which indices and back ends open, the
// frames they deliver, how each property write is answered, the codec they
// report, and failures or exceptions on demand.
namespace lumivane::platform {

struct FakeCameraScript {
    // Back ends this camera opens on; empty: every back end.
    std::vector<int> apis;
    // Size of the delivered frames when frame_maker is not set.
    int width = 1280;
    int height = 720;
    // Frame for the n-th successful read/retrieve (counted from 0 per device).
    std::function<cv::Mat(long long n)> frame_maker;
    // Codec the device reports; empty: whatever was last written to FOURCC
    // (MJPG when nothing was).
    std::string reported_codec;
    // Reported FPS; 0: whatever was written (30 when nothing was).
    double reported_fps = 0;
    // When true the device reports the size written to it instead of width/height.
    bool keeps_size = false;
    // Properties whose writes are refused (answer false), optionally only for
    // one value.
    std::map<int, std::optional<double>> refused;
    // Properties the device does not have: they read -1, fail their query
    // and refuse writes.
    std::vector<int> absent;
    // Readings of properties before anything is written (0 otherwise).
    std::map<int, double> values;
    // Reads (read, not grab/retrieve) that fail before the first good one, per open.
    int failing_reads = 0;
    // The first this many opens of the camera give devices whose reads all fail.
    int dead_opens = 0;
    // Called before every grab with the grab count (from 0, per device): it
    // may throw to script an error, or return false to script a false grab.
    std::function<bool(long long n)> grab_script;
};

class FakeCaptureSource;

class FakeCaptureDevice final : public CaptureDevice {
public:
    FakeCaptureDevice(FakeCaptureSource& owner, int index, int api, bool opened, bool dead);
    ~FakeCaptureDevice() override; // closes an open device, as a capture object does
    bool isOpened() const override;
    bool set(int prop, double value) override;
    double get(int prop) const override;
    std::optional<double> query(int prop) const override;
    bool grab() override;
    bool retrieve(cv::Mat& frame) override;
    bool read(cv::Mat& frame) override;
    void release() override;
    std::string getBackendName() const override;

private:
    FakeCaptureSource& owner_;
    int index_;
    int api_;
    bool opened_;
    bool dead_;
    bool grabbed_ = false;
    long long grabs_ = 0;
    long long frames_ = 0;
    int failed_reads_ = 0;
    std::map<int, double> props_;
};

// Every call is recorded as one text line ("open 0 V4L2", "set 6 1196444237 ok",
// "read ok", "release", ...), so tests can compare whole sequences.
class FakeCaptureSource final : public CaptureSource {
public:
    // The camera at an index; indices without a script do not open.
    void add_camera(int index, FakeCameraScript script);
    void remove_camera(int index);
    std::unique_ptr<CaptureDevice> open(int index, int api) override;

    std::vector<std::string> log() const;
    void clear_log();
    // Number of devices currently open.
    int open_devices() const;
    long long total_grabs() const;

private:
    friend class FakeCaptureDevice;
    void record(std::string line);
    const FakeCameraScript* script(int index) const;

    mutable std::mutex mutex_;
    std::map<int, FakeCameraScript> cameras_;
    std::vector<std::string> log_;
    int open_ = 0;
    std::map<int, int> opens_;
    long long total_grabs_ = 0;
};

// Back-end name OpenCV reports for an API id ("V4L2", "MSMF", "DSHOW", ...).
std::string capture_api_name(int api);

} // namespace lumivane::platform
