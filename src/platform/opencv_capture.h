#pragma once

#include <chrono>
#include <string>

#include <opencv2/videoio.hpp>

#include "platform/capture_device.h"

namespace lumivane::platform {

// A camera through OpenCV's capture object (V4L2 on Linux).
//
// Exposure values cross this layer in the units the rest of the program uses:
// log2 of the exposure time in seconds (-5 = 1/32 s); V4L2 wants 100 us units.
// An unplugged camera gives only false grabs; after a run of them that lasts
// longer than `stall_s`, or when the device node is gone, grab() throws, so
// the capture thread's error count and recovery see it.
class OpenCvCaptureDevice final : public CaptureDevice {
public:
    OpenCvCaptureDevice(int index, int api, double stall_s = 2.0);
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
    cv::VideoCapture cap_;
    int index_;
    double stall_s_;
    bool failing_ = false;
    std::chrono::steady_clock::time_point fail_since_{};
};

// V4L2 exposure units (100 us) for a log2-seconds value and back.
double exposure_to_v4l2_units(double log2_seconds);
double exposure_from_v4l2_units(double units);

} // namespace lumivane::platform
