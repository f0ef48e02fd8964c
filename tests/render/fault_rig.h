#pragma once

// The camera object over a capture source that fails on command, the real
// render loop and the recording sink, on the real clock; every delivered
// frame is logged with its time, so a run can say how many frames went out in
// a window and the longest gap between two.
#include "../capture/camera_fixture.h"
#include "capture/threaded_camera.h"
#include "common/clock.h"
#include "platform/fake_capture.h"
#include "platform/faulty_capture.h"
#include "platform/virtual_camera.h"
#include "render/render_thread.h"
#include "render/threaded_camera_source.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumivane::test {

inline double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the loop sent, as it sent it.
class DeliveryLog {
public:
    void add(double at, double picture) {
        std::lock_guard lock(m_);
        sends_.push_back({at, picture});
    }
    struct Window {
        long long frames = 0;
        double seconds = 0;
        double longest_gap = 0; // seconds, the window's edges included
        double fps() const { return seconds > 0 ? frames / seconds : 0; }
    };
    Window window(double from, double to) const {
        std::lock_guard lock(m_);
        Window w;
        w.seconds = to - from;
        double previous = from;
        for (const auto& s : sends_) {
            if (s.at < from || s.at > to)
                continue;
            ++w.frames;
            w.longest_gap = std::max(w.longest_gap, s.at - previous);
            previous = s.at;
        }
        w.longest_gap = std::max(w.longest_gap, to - previous);
        return w;
    }
    // The camera's own pictures reach the output again: the last `count`
    // frames sent after `since` are not all one picture.
    bool live_since(double since, size_t count = 10) const {
        std::lock_guard lock(m_);
        std::set<double> seen;
        size_t n = 0;
        for (auto it = sends_.rbegin(); it != sends_.rend() && it->at >= since && n < count;
             ++it, ++n)
            seen.insert(it->picture);
        return n == count && seen.size() >= 3;
    }

private:
    struct Send {
        double at;
        double picture; // the frame's pixel sum
    };
    mutable std::mutex m_;
    std::vector<Send> sends_;
};

// The sink, with each send logged first.
class LoggedOutput final : public platform::VirtualCamera {
public:
    LoggedOutput(std::unique_ptr<platform::VirtualCamera> inner, DeliveryLog& log)
        : inner_(std::move(inner)), log_(log) {}
    std::string device() const override { return inner_->device(); }
    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }
    void send(const cv::Mat& bgr) override {
        log_.add(steady_seconds(), cv::sum(bgr)[0] + 7 * cv::sum(bgr)[1]);
        inner_->send(bgr);
    }
    void close() override { inner_->close(); }

private:
    std::unique_ptr<platform::VirtualCamera> inner_;
    DeliveryLog& log_;
};

struct FaultRig {
    // A camera at 30 frames a second whose every frame differs, w x h.
    FaultRig(const std::filesystem::path& sink_dir, int w, int h,
             platform::PictureWriter write_picture = {})
        : fake(std::make_shared<platform::FakeCaptureSource>()),
          faulty(std::make_shared<platform::FaultyCaptureSource>(fake, 30.0)) {
        platform::FakeCameraScript script;
        script.width = w;
        script.height = h;
        script.frame_maker = [w, h](long long n) {
            return cv::Mat(h, w, CV_8UC3,
                           cv::Scalar(static_cast<double>((n * 5) % 200), 40,
                                      static_cast<double>(120 + (n * 3) % 100)));
        };
        fake->add_camera(0, script);
        capture::CameraServices services;
        services.devices = faulty;
        services.plan = capture::linux_negotiation_plan;
        camera = capture::ThreadedCamera::create(
            {.src = 0,
             .ai_session = std::make_shared<capture::test::RedAlphaSession>(),
             .out_w = w,
             .out_h = h,
             .target_w = w,
             .target_h = h},
            services);
        camera->set_ai_size(w, h);
        state.inputs.sizes.publish({{w, h}, {w, h}});
        source = std::make_unique<render::ThreadedCameraSource>(camera);
        render::Services rs = render::default_services();
        rs.post_to_main = [](std::function<void()>) {};
        rs.open_virtual_camera =
            [this, sink_dir, write_picture](int ow, int oh,
                                            double) -> std::unique_ptr<platform::VirtualCamera> {
            return std::make_unique<LoggedOutput>(
                platform::open_sink_camera(sink_dir.string(), ow, oh, write_picture), log);
        };
        thread = std::make_unique<render::RenderThread>(state, *source,
                                                        common::SystemClock::instance(), rs);
    }
    ~FaultRig() { stop(); }

    void start() {
        camera->start();
        thread->start();
    }
    void stop() {
        if (!thread)
            return;
        thread->stop();
        camera->stop();
        thread->close_outputs();
        thread.reset();
    }
    // Waits up to `seconds` for the camera's pictures to reach the output again.
    bool wait_live(double since, double seconds) const {
        const double until = steady_seconds() + seconds;
        while (steady_seconds() < until) {
            if (log.live_since(since))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return log.live_since(since);
    }
    bool wait_for(const std::function<bool()>& done, double seconds) const {
        const double until = steady_seconds() + seconds;
        while (!done() && steady_seconds() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }

    std::shared_ptr<platform::FakeCaptureSource> fake;
    std::shared_ptr<platform::FaultyCaptureSource> faulty;
    std::shared_ptr<capture::ThreadedCamera> camera;
    render::RenderState state;
    std::unique_ptr<render::ThreadedCameraSource> source;
    DeliveryLog log;
    std::unique_ptr<render::RenderThread> thread;
};

} // namespace lumivane::test
