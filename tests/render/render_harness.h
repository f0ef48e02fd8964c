#pragma once

// Runs the real render loop against a scripted camera, a test clock and a
// recording (or sink) virtual camera, one tick at a time.

#include "common/clock.h"
#include "platform/virtual_camera.h"
#include "render/frame_source.h"
#include "render/render_context.h"
#include "render/render_loop.h"
#include "render/render_state.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::test {

// Time moves only when the code sleeps, or by a small step on every reading
// (so a spin wait ends); the harness adds stage work with work().
class SteppingClock final : public common::Clock {
public:
    explicit SteppingClock(double start = 100.0, double step = 1e-5) : t_(start), step_(step) {}
    // Steps before returning, so with a positive step no two readings are equal: from 100.0 the
    // first is 100.00001.
    double now() const override {
        std::lock_guard lock(m_);
        t_ += step_;
        return t_;
    }
    void sleep_for(double seconds) override {
        std::lock_guard lock(m_);
        // Zero and negative sleeps are recorded too, though they do not move time, so a test can
        // catch a wait that would spin.
        sleeps_.push_back(seconds);
        if (seconds > 0)
            t_ += seconds;
    }
    // Moves time without recording a sleep, which keeps simulated work apart from the loop's own
    // waiting.
    void work(double seconds) {
        std::lock_guard lock(m_);
        t_ += seconds;
    }
    // Empties the record as it returns it, so the next call gives only the sleeps made since.
    std::vector<double> take_sleeps() {
        std::lock_guard lock(m_);
        return std::exchange(sleeps_, {});
    }
    // Reads the time without the step that now() adds, so measuring does not disturb what is
    // measured.
    double peek() const {
        std::lock_guard lock(m_);
        return t_;
    }

private:
    mutable std::mutex m_;
    mutable double t_;
    double step_;
    std::vector<double> sleeps_;
};

// Camera object stand-in: a fixed frame and mask, or a script per read.
class FakeCamera final : public render::FrameSource {
public:
    FakeCamera(int w, int h) { set_picture(w, h); }

    void set_picture(int w, int h) {
        frame_ = cv::Mat(h, w, CV_8UC3);
        // Each pixel encodes its place: x = 10, y = 20 holds (10, 20, 30). Values wrap at 256.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame_.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, (x + y) % 256);
        mask_ = cv::Mat(h, w, CV_8UC1, cv::Scalar(255));
    }

    render::CameraRead read() override {
        // Counted before the hook runs, so a read whose hook throws still counts. The hook comes
        // before the check of valid and can therefore change this read's outcome.
        ++reads;
        if (read_hook)
            read_hook();
        if (!valid)
            return {};
        // Copies keep the loop's writes out of the source picture. The buffers are reused, so a
        // later read may overwrite what an earlier one returned. An empty frame_ or mask_ comes
        // out empty while the read still reports valid.
        frame_.copyTo(frame_buf_);
        mask_.copyTo(mask_buf_);
        return {true, frame_buf_, mask_buf_};
    }
    // Stores Mat headers that share pixels with the caller's frame; later writes to that frame
    // show here too.
    void inject_frame(const cv::Mat& frame) override { injected.push_back(frame); }
    int mask_shift_x() const override { return shift; }
    bool camera_failed() const override { return failed; }
    bool is_switching() const override { return switching; }
    double last_ai_ms() const override { return ai_ms; }
    double last_ai_onnx_ms() const override { return ai_onnx_ms; }
    std::optional<long long> ai_frame_count() const override { return frame_count; }

    cv::Mat frame_, mask_;
    // The atomic members may be changed while a loop runs on another thread; the plain ones, hook
    // included, have no such protection and belong before its start.
    std::atomic<int> reads{0};
    std::atomic<bool> valid{true};
    std::atomic<bool> failed{false};
    std::atomic<bool> switching{false};
    std::atomic<int> shift{0};
    double ai_ms = 0.0, ai_onnx_ms = 0.0;
    std::optional<long long> frame_count;
    std::function<void()> read_hook;
    std::vector<cv::Mat> injected;

private:
    cv::Mat frame_buf_, mask_buf_;
};

// What happened to the virtual cameras the loop opened.
struct VcamLog {
    std::mutex m;
    std::vector<std::string> events; // "open 640x360@30", "close", "send 640x360"
    std::vector<cv::Mat> frames;     // copies of the sent frames
    std::atomic<int> sends{0};
    void add(std::string e) {
        std::lock_guard lock(m);
        events.push_back(std::move(e));
    }
    // Clears the events only; frames and sends keep growing over the whole test.
    std::vector<std::string> take() {
        std::lock_guard lock(m);
        return std::exchange(events, {});
    }
};

class RecordingVcam final : public platform::VirtualCamera {
public:
    RecordingVcam(std::shared_ptr<VcamLog> log, int w, int h)
        : log_(std::move(log)), w_(w), h_(h) {}
    // close() logs once however often it is called, so an explicit close followed by destruction
    // leaves a single "close" event.
    ~RecordingVcam() override { close(); }
    std::string device() const override { return "/dev/video-test"; }
    int width() const override { return w_; }
    int height() const override { return h_; }
    void send(const cv::Mat& bgr) override {
        if (closed_)
            throw std::runtime_error("closed");
        // Logs the size of the frame itself, not of the opened camera, so a mismatch shows. add()
        // locks the log's mutex, which is not recursive, so the lock below is taken only
        // afterwards.
        log_->add("send " + std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows));
        {
            std::lock_guard lock(log_->m);
            // Keeps the first eight frames, cloned so that reuse of the caller's buffer cannot
            // alter them.
            if (log_->frames.size() < 8)
                log_->frames.push_back(bgr.clone());
        }
        // Raised last, so whoever sees the new count also finds the event already logged.
        ++log_->sends;
    }
    void close() override {
        if (!closed_)
            log_->add("close");
        closed_ = true;
    }

private:
    std::shared_ptr<VcamLog> log_;
    int w_, h_;
    bool closed_ = false;
};

struct RenderHarness {
    explicit RenderHarness(int w = 64, int h = 36) : camera(w, h) {
        state.inputs.sizes.publish({{w, h}, {w, h}});
        // Posted functions are queued, not run; a test that needs their effect calls them itself.
        services.post_to_main = [this](std::function<void()> fn) {
            posted.push_back(std::move(fn));
        };
        services.open_virtual_camera = [this](int ow, int oh, double fps) {
            // Read at each opening, so a test can make the device vanish or return between
            // attempts.
            if (!vcam_available)
                throw std::runtime_error("no virtual camera device");
            vcam->add("open " + std::to_string(ow) + "x" + std::to_string(oh) + "@" +
                      std::to_string(static_cast<int>(fps)));
            return std::make_unique<RecordingVcam>(vcam, ow, oh);
        };
        services.create_spout_sender = []() -> std::unique_ptr<platform::SpoutSender> {
            throw std::runtime_error("Spout is not available on Linux");
        };
        services.log_telemetry_cycle = [this](const std::string& s, double total_ms) {
            // Both lists grow together, so the same index belongs to the same cycle.
            telemetry.push_back(s);
            totals.push_back(total_ms);
        };
    }

    // The virtual camera becomes the recording sink in `folder` (frames.txt and
    // one PNG in thirty), as the program does under LUMIVANE_VCAM_SINK.
    void use_sink(const std::string& folder) {
        services.open_virtual_camera = [folder](int ow, int oh, double) {
            return platform::open_sink_camera(folder, ow, oh);
        };
    }

    render::RenderLoop& loop() {
        // Built on first use, which leaves tests time to adjust state and services. The context
        // must exist first because the loop is constructed from it.
        if (!loop_) {
            ctx_ = std::make_unique<render::RenderContext>(state, camera, clock, services);
            loop_ = std::make_unique<render::RenderLoop>(*ctx_);
        }
        return *loop_;
    }
    render::RenderContext& ctx() {
        // Called for its side effect: ctx_ is null until the loop has been built.
        loop();
        return *ctx_;
    }
    // The context as the start of a tick leaves it (the inputs taken), for
    // running one stage on its own.
    render::RenderContext& stage_ctx() {
        state.inputs.take(ctx().in);
        return *ctx_;
    }
    render::TickEnd tick() { return loop().tick(); }
    std::vector<render::TickEnd> run(int n) {
        std::vector<render::TickEnd> ends;
        for (int i = 0; i < n; ++i)
            ends.push_back(tick());
        return ends;
    }

    render::RenderState state;
    FakeCamera camera;
    SteppingClock clock;
    render::Services services;
    std::shared_ptr<VcamLog> vcam = std::make_shared<VcamLog>();
    bool vcam_available = true;
    std::vector<std::function<void()>> posted;
    std::vector<std::string> telemetry;
    std::vector<double> totals;

private:
    // Declared after the state, camera, clock and services they are built from, and so destroyed
    // before them, the loop first.
    std::unique_ptr<render::RenderContext> ctx_;
    std::unique_ptr<render::RenderLoop> loop_;
};

} // namespace lumivane::test
