#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "capture/matting_session.h"
#include "capture/threaded_camera.h"
#include "common/clock.h"
#include "platform/fake_capture.h"

namespace lumivane::capture::test {

// Polls a condition in real time; the camera's own waits run on a fake clock.
inline bool eventually(const std::function<bool()>& done, double seconds = 10.0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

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

// Wraps a device list so a test can act before every device operation: sleep
// to make the device slow, or block to hold a thread inside the device.
class HookedSource final : public platform::CaptureSource {
public:
    // Called with "open", "set", "get", "grab", "retrieve", "read" or
    // "release" before the wrapped call, on the calling thread. Set it before
    // the camera threads start or while they are parked.
    using Hook = std::function<void(const std::string& op)>;

    explicit HookedSource(std::shared_ptr<platform::CaptureSource> inner)
        : inner_(std::move(inner)) {}
    void set_hook(Hook hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    void before(const std::string& op) {
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        if (hook)
            hook(op);
    }
    std::unique_ptr<platform::CaptureDevice> open(int index, int api) override {
        before("open");
        return std::make_unique<Device>(*this, inner_->open(index, api));
    }

private:
    class Device final : public platform::CaptureDevice {
    public:
        Device(HookedSource& owner, std::unique_ptr<platform::CaptureDevice> inner)
            : owner_(owner), inner_(std::move(inner)) {}
        bool isOpened() const override { return inner_->isOpened(); }
        bool set(int prop, double value) override {
            owner_.before("set");
            return inner_->set(prop, value);
        }
        double get(int prop) const override {
            owner_.before("get");
            return inner_->get(prop);
        }
        std::optional<double> query(int prop) const override {
            owner_.before("get");
            return inner_->query(prop);
        }
        bool grab() override {
            owner_.before("grab");
            return inner_->grab();
        }
        bool retrieve(cv::Mat& frame) override {
            owner_.before("retrieve");
            return inner_->retrieve(frame);
        }
        bool read(cv::Mat& frame) override {
            owner_.before("read");
            return inner_->read(frame);
        }
        void release() override {
            owner_.before("release");
            inner_->release();
        }
        std::string getBackendName() const override { return inner_->getBackendName(); }

    private:
        HookedSource& owner_;
        std::unique_ptr<platform::CaptureDevice> inner_;
    };

    std::shared_ptr<platform::CaptureSource> inner_;
    std::mutex mutex_;
    Hook hook_;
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
