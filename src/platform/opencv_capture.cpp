#include "platform/opencv_capture.h"

#include "platform/v4l2_properties.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace lumivane::platform {

double exposure_to_v4l2_units(double log2_seconds) {
    return std::max(1.0, std::round(10000.0 * std::exp2(log2_seconds)));
}

double exposure_from_v4l2_units(double units) {
    if (!(units > 0))
        return 0.0;
    const double log2_seconds = std::log2(units / 10000.0);
    // A whole step written comes back rounded to 100 us (-5 as 313, which is
    // -4.997): read it as that step, or readers that cut to whole numbers
    // move the exposure one step.
    const double step = std::round(log2_seconds);
    if (exposure_to_v4l2_units(step) == units)
        return step;
    return log2_seconds;
}

OpenCvCaptureDevice::OpenCvCaptureDevice(int index, int api, double stall_s)
    : index_(index), stall_s_(stall_s) {
    cap_.open(index, api);
}

bool OpenCvCaptureDevice::isOpened() const {
    return cap_.isOpened();
}

bool OpenCvCaptureDevice::set(int prop, double value) {
    if (getBackendName() == "V4L2")
        return cap_.set(v4l2_property(prop), to_v4l2_value(prop, value));
    return cap_.set(prop, value);
}

double OpenCvCaptureDevice::get(int prop) const {
    if (getBackendName() == "V4L2")
        return from_v4l2_reading(prop, cap_.get(v4l2_property(prop)));
    return cap_.get(prop);
}

std::optional<double> OpenCvCaptureDevice::query(int prop) const {
    // The back end answers -1 in its own units for a control it cannot read;
    // the conversion may make -1 of a real value (5000 V4L2 units are -1).
    if (getBackendName() == "V4L2") {
        const double raw = cap_.get(v4l2_property(prop));
        if (raw == -1.0)
            return std::nullopt;
        return from_v4l2_reading(prop, raw);
    }
    const double raw = cap_.get(prop);
    if (raw == -1.0)
        return std::nullopt;
    return raw;
}

bool OpenCvCaptureDevice::grab() {
    if (cap_.grab()) {
        failing_ = false;
        return true;
    }
    if (!cap_.isOpened())
        return false;
    auto now = std::chrono::steady_clock::now();
    if (!failing_) {
        failing_ = true;
        fail_since_ = now;
    }
    std::error_code ec;
    const std::string node = "/dev/video" + std::to_string(index_);
    if (!std::filesystem::exists(node, ec))
        throw std::runtime_error("capture device " + node + " is gone");
    if (std::chrono::duration<double>(now - fail_since_).count() > stall_s_)
        throw std::runtime_error("capture device " + node + " delivers no frames");
    return false;
}

bool OpenCvCaptureDevice::retrieve(cv::Mat& frame) {
    return cap_.retrieve(frame);
}

bool OpenCvCaptureDevice::read(cv::Mat& frame) {
    return cap_.read(frame);
}

void OpenCvCaptureDevice::release() {
    cap_.release();
}

std::string OpenCvCaptureDevice::getBackendName() const {
    if (!cap_.isOpened())
        return {};
    try {
        return cap_.getBackendName();
    } catch (const cv::Exception&) {
        return {};
    }
}

} // namespace lumivane::platform
