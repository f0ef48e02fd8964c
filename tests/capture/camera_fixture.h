#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/threaded_camera.h"
#include "common/clock.h"
#include "platform/fake_capture.h"

namespace lumivane::capture::test {

// A fake device list and a fake clock for camera objects under test.
struct CameraRig {
    std::shared_ptr<platform::FakeCaptureSource> source =
        std::make_shared<platform::FakeCaptureSource>();
    common::FakeClock clock;

    CameraServices services() {
        CameraServices s;
        s.devices = source;
        s.clock = &clock;
        s.plan = linux_negotiation_plan;
        return s;
    }
    std::unique_ptr<ThreadedCamera> camera(CameraParams params = {}) {
        return std::make_unique<ThreadedCamera>(std::move(params), services());
    }
};

// A camera whose frames are filled with one colour.
inline platform::FakeCameraScript solid_camera(int w, int h, cv::Scalar colour) {
    platform::FakeCameraScript cam;
    cam.width = w;
    cam.height = h;
    cam.frame_maker = [w, h, colour](long long) { return cv::Mat(h, w, CV_8UC3, colour); };
    return cam;
}

inline bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace lumivane::capture::test
