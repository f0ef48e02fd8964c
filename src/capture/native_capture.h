#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/clock.h"
#include "platform/capture_device.h"

namespace lumivane::capture {

// The camera object's device handle: owns one capture device and translates
// the exposure properties. Adds no locking; its owner serialises calls.
class NativeCaptureWrapper {
public:
    explicit NativeCaptureWrapper(std::unique_ptr<platform::CaptureDevice> cap);

    bool read(cv::Mat& frame);
    bool grab();
    bool retrieve(cv::Mat& frame);
    void release();
    double get(int prop) const;
    // nullopt: the device has no such property.
    std::optional<double> query(int prop) const;
    bool isOpened() const;
    // Property write with the exposure translation: automatic exposure maps to
    // the back end's own values, exposure values become negative whole
    // numbers, other refused writes print "HARDWARE REJECTED: ...".
    bool set(int prop, double val);
    // The text forms "True", "1" and "3" also mean automatic exposure.
    bool set(int prop, const std::string& val);

    const std::string& backend() const { return backend_; }
    platform::CaptureDevice& device() { return *cap_; }

private:
    bool set_auto_exposure(bool automatic);

    std::unique_ptr<platform::CaptureDevice> cap_;
    std::string backend_;
};

// Order in which one attempt writes its properties.
enum class PropertyOrder {
    FourccFirst, // buffer size, FOURCC, width, height, rate
    FourccLast,  // buffer size, width, height, rate, FOURCC
};

struct NegotiationAttempt {
    std::string name;  // printed: ">>> Attempting Native {name} Pipeline [{codec}]..."
    int api = 0;       // OpenCV back end
    std::string codec; // stream format written
    PropertyOrder order = PropertyOrder::FourccFirst;
    double settle_s = 1.0; // wait between open and the proving read
};

struct NegotiationPlan {
    std::vector<NegotiationAttempt> attempts;
    int safe_mode_api = 0;
    double safe_mode_settle_s = 1.0;
    double retry_wait_s = 0.5;
};

// The attempts on this platform: V4L2 with the requested codec, then V4L2
// with YUYV (the V4L2 name of YUY2), then a 720p safe mode on V4L2.
NegotiationPlan linux_negotiation_plan(const std::string& codec_req);
// The Media Foundation / DirectShow table of the Windows build.
NegotiationPlan windows_negotiation_plan(const std::string& codec_req);
NegotiationPlan platform_negotiation_plan(const std::string& codec_req);

struct BootRequest {
    int src_index = 0;
    int target_w = 1920;
    int target_h = 1080;
    std::string codec_req = "MJPG";
    double fps_req = 30;
    std::optional<double> saved_auto_exp; // 1 = automatic
    std::optional<double> saved_exp_val;
};

struct BootResult {
    std::unique_ptr<NativeCaptureWrapper> cap; // null on failure
    bool ok = false;
    cv::Mat frame; // the proving read's frame, at the device's size
};

// Rate asked of the device: at most 60, and 60 for 1920-wide MJPG requests.
int prepared_rate(int target_w, const std::string& codec_req, double fps_req);

// Printable codec text of a FOURCC number, lowest byte first, upper case,
// stripped; throws when the number cannot be turned into four bytes.
std::string fourcc_text(double fourcc);

// FOURCC number of a four-character code; "MJPG" when the text is not four
// printable characters.
int fourcc_code(const std::string& codec);

// The device negotiation. Prints its progress as console lines, stores
// nothing, blocks for its waits on `clock`. Errors raised by the device reach
// the caller.
BootResult boot_camera(platform::CaptureSource& devices, common::Clock& clock,
                       const NegotiationPlan& plan, const BootRequest& request);

} // namespace lumivane::capture
