#pragma once

#include <chrono>
#include <map>
#include <string>

#include <opencv2/videoio.hpp>

#include "platform/capture_device.h"

namespace lumivane::platform {

// One line that says which file the stand-in camera cannot play and, where it
// is known, why. `file` is what LUMIVANE_CAMERA_SOURCE names.
std::string stand_in_failure_line(const std::string& file);

// The stand-in camera: plays a video file in a loop at the file's own frame
// rate. Property writes are kept and read back as a camera that accepts them
// would; a property not written yet reads as a webcam's at power-on (0 where
// a webcam has no usual value); width, height and rate read back as the file
// delivers them. It has no gamma, hue or white balance: those read -1 and
// refuse writes.
class StandInCaptureDevice final : public CaptureDevice {
public:
    explicit StandInCaptureDevice(const std::string& file);
    bool isOpened() const override;
    bool set(int prop, double value) override;
    double get(int prop) const override;
    std::optional<double> query(int prop) const override;
    bool grab() override;
    bool retrieve(cv::Mat& frame) override;
    void release() override;
    std::string getBackendName() const override;

private:
    bool grab_wrapping();

    std::string file_;
    cv::VideoCapture cap_;
    double fps_ = 30.0;
    int width_ = 0;
    int height_ = 0;
    std::map<int, double> props_;
    std::chrono::steady_clock::time_point next_due_{};
    bool pacing_ = false;
};

} // namespace lumivane::platform
