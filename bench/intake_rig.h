#pragma once

// A camera object on a fake device, for timing the capture thread's work per
// decoded frame without a device behind it.
#include "capture/threaded_camera.h"
#include "common/clock.h"
#include "platform/fake_capture.h"

#include <opencv2/core.hpp>

#include <memory>

namespace lumivane::bench {

class IntakeRig {
public:
    // Frames of src_w x src_h into a 1280 x 720 camera object.
    IntakeRig(int src_w, int src_h);
    // One decoded frame brought in and published, the matting wake-up cleared.
    void intake();

private:
    std::shared_ptr<platform::FakeCaptureSource> source_;
    common::FakeClock clock_;
    std::unique_ptr<capture::ThreadedCamera> camera_;
    cv::Mat raw_;
};

} // namespace lumivane::bench
