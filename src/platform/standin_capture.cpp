#include "platform/standin_capture.h"
#include "common/os_error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common/console.h"

namespace lumivane::platform {

namespace {

// Why `file` cannot be read at all; empty when it can.
std::string unreadable_reason(const std::string& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return "no such file";
    if (ec)
        return ec.message();
    if (!std::filesystem::is_regular_file(status))
        return "not a file";
    errno = 0;
    if (!std::ifstream(file, std::ios::binary))
        return errno ? common::os_error_text(errno) : "cannot be read";
    return {};
}

} // namespace

std::string stand_in_failure_line(const std::string& file) {
    std::string why = unreadable_reason(file);
    if (why.empty())
        why = "not a video this program can play";
    return "Stand-in camera: cannot play '" + file + "' (" + why + ").";
}

StandInCaptureDevice::StandInCaptureDevice(const std::string& file) : file_(file) {
    // A file that is not there fails as a camera that does not open, without
    // the video library's own complaints.
    if (unreadable_reason(file_).empty())
        cap_.open(file_, cv::CAP_ANY);
    if (cap_.isOpened()) {
        double fps = cap_.get(cv::CAP_PROP_FPS);
        fps_ = (fps > 0 && fps < 1000) ? fps : 30.0;
        width_ = static_cast<int>(cap_.get(cv::CAP_PROP_FRAME_WIDTH));
        height_ = static_cast<int>(cap_.get(cv::CAP_PROP_FRAME_HEIGHT));
    } else {
        common::console_line(stand_in_failure_line(file_));
    }
}

bool StandInCaptureDevice::isOpened() const {
    return cap_.isOpened();
}

namespace {

// The stand-in has no gamma, hue or white balance of its own, so those rows
// correct the picture in software.
bool stand_in_lacks(int prop) {
    switch (prop) {
    case cv::CAP_PROP_GAMMA:
    case cv::CAP_PROP_HUE:
    case cv::CAP_PROP_WHITE_BALANCE_BLUE_U:
    case cv::CAP_PROP_WB_TEMPERATURE:
    case cv::CAP_PROP_AUTO_WB:
        return true;
    default:
        return false;
    }
}

// What a typical webcam reads at power-on for the properties the stand-in
// has, so a property nobody wrote yet reads as a camera's would rather than
// as 0. The values match the camera tab's row defaults.
std::optional<double> power_on_value(int prop) {
    switch (prop) {
    case cv::CAP_PROP_BRIGHTNESS:
    case cv::CAP_PROP_CONTRAST:
    case cv::CAP_PROP_SATURATION:
    case cv::CAP_PROP_SHARPNESS:
        return 128.0;
    case cv::CAP_PROP_GAIN:
        return 70.0;
    case cv::CAP_PROP_EXPOSURE:
        return -6.0;
    case cv::CAP_PROP_ZOOM:
        return 10.0;
    default:
        return std::nullopt;
    }
}

} // namespace

bool StandInCaptureDevice::set(int prop, double value) {
    if (!cap_.isOpened() || stand_in_lacks(prop))
        return false;
    props_[prop] = value;
    return true;
}

double StandInCaptureDevice::get(int prop) const {
    switch (prop) {
    case cv::CAP_PROP_FRAME_WIDTH:
        return width_;
    case cv::CAP_PROP_FRAME_HEIGHT:
        return height_;
    case cv::CAP_PROP_FPS:
        return fps_;
    default:
        break;
    }
    if (stand_in_lacks(prop))
        return -1.0;
    if (auto it = props_.find(prop); it != props_.end())
        return it->second;
    if (prop == cv::CAP_PROP_FOURCC)
        return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    return power_on_value(prop).value_or(0.0);
}

std::optional<double> StandInCaptureDevice::query(int prop) const {
    if (stand_in_lacks(prop))
        return std::nullopt;
    return get(prop);
}

bool StandInCaptureDevice::grab_wrapping() {
    if (cap_.grab())
        return true;
    // End of the file: start again from its first frame.
    cap_.set(cv::CAP_PROP_POS_FRAMES, 0);
    if (cap_.grab())
        return true;
    cap_.open(file_, cv::CAP_ANY);
    return cap_.isOpened() && cap_.grab();
}

bool StandInCaptureDevice::grab() {
    if (!cap_.isOpened())
        return false;
    // Deliver at the file's own rate, as a camera would.
    using clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / fps_));
    auto now = clock::now();
    if (!pacing_ || now - next_due_ > 4 * period) {
        pacing_ = true;
        next_due_ = now;
    }
    if (next_due_ > now)
        std::this_thread::sleep_until(next_due_);
    next_due_ += period;
    return grab_wrapping();
}

bool StandInCaptureDevice::retrieve(cv::Mat& frame) {
    return cap_.isOpened() && cap_.retrieve(frame) && !frame.empty();
}

void StandInCaptureDevice::release() {
    cap_.release();
}

std::string StandInCaptureDevice::getBackendName() const {
    return cap_.isOpened() ? "STAND-IN" : "";
}

} // namespace lumivane::platform
