#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/matting_session.h"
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

// The matting contract at its simplest: pha is the red plane of src, the state
// passes through. Enough for the matting thread to publish real pairs.
class RedAlphaSession final : public MattingSession {
public:
    const std::vector<InputInfo>& inputs() const override { return inputs_; }
    const std::vector<std::string>& providers() const override { return providers_; }
    std::vector<Tensor> run(const std::vector<NamedTensor>& feeds) override {
        const Tensor& src = feeds.at(0).second;
        const int h = static_cast<int>(src.shape[2]), w = static_cast<int>(src.shape[3]);
        Tensor pha;
        pha.shape = {1, 1, h, w};
        pha.data = src.data.colRange(0, w * h).clone();
        return {src,
                pha,
                feeds.at(1).second,
                feeds.at(2).second,
                feeds.at(3).second,
                feeds.at(4).second};
    }

private:
    std::vector<InputInfo> inputs_{{"src", "tensor(float)"}, {"r1i", "tensor(float)"},
                                   {"r2i", "tensor(float)"}, {"r3i", "tensor(float)"},
                                   {"r4i", "tensor(float)"}, {"downsample_ratio", "tensor(float)"}};
    std::vector<std::string> providers_{"CPUExecutionProvider"};
};

inline bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace lumivane::capture::test
