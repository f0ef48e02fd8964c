#include "capture/threaded_camera.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "capture/camera_cards.h"
#include "common/console.h"
#include "common/guarded.h"

namespace lumivane::capture {

using common::console_line;

ThreadedCamera::ThreadedCamera(CameraParams params, CameraServices services)
    : devices_(services.devices ? std::move(services.devices) : platform::system_capture_source()),
      clock_(services.clock ? services.clock : &common::SystemClock::instance()),
      plan_(services.plan ? std::move(services.plan) : platform_negotiation_plan),
      out_shape_(WorkSize{params.out_w, params.out_h}), codec_req_(params.codec_req) {
    if (params.out_w < 1 || params.out_h < 1)
        throw std::invalid_argument("camera working size must be at least 1x1, got " +
                                    std::to_string(params.out_w) + "x" +
                                    std::to_string(params.out_h));
    src = params.src;
    ai_session = std::move(params.ai_session);
    target_w = params.target_w;
    target_h = params.target_h;
    fps_req = params.fps_req;
    tuning =
        params.tuning ? std::move(params.tuning) : std::make_shared<TuningChannel>(MattingTuning{});

    BootResult boot = _boot_camera(params.src, params.target_w, params.target_h, params.codec_req,
                                   params.fps_req, params.saved_auto_exp, params.saved_exp_val);
    cap_ = std::move(boot.cap);
    grabbed = boot.ok;
    const cv::Size work(params.out_w, params.out_h);
    if (boot.ok) {
        camera_failed = false;
        cv::resize(boot.frame, latest_raw, work, 0, 0, cv::INTER_NEAREST);
        synced_frame = latest_raw.clone();
        synced_mask = cv::Mat::zeros(work, CV_8UC1);
        console_line("SUCCESS: ThreadedCamera booted at index " + std::to_string(params.src) + ".");
    } else {
        camera_failed = true;
        console_line("CRITICAL ERROR: Could not boot initial camera at index " +
                     std::to_string(params.src) + ".");
        latest_raw = failure_card(work.width, work.height);
        synced_frame = latest_raw.clone();
        synced_mask = cv::Mat::zeros(work, CV_8UC1);
    }
}

std::shared_ptr<ThreadedCamera> ThreadedCamera::create(CameraParams params,
                                                       CameraServices services) {
    auto camera = std::make_shared<ThreadedCamera>(std::move(params), std::move(services));
    camera->threads_own_camera_ = true;
    // The handle has its own count: when the last one drops, the threads are
    // stopped or let go before the threads' own references are all that is left.
    ThreadedCamera* raw = camera.get();
    return std::shared_ptr<ThreadedCamera>(raw, [camera](ThreadedCamera*) mutable {
        // A thread still running past the wait is left to end on its own.
        if (!camera->stop())
            console_line("The camera's threads are left to end on their own; the camera is freed "
                         "when its device call returns.");
        camera.reset();
    });
}

namespace {

// Waits for a thread left running by a stop that timed out.
void wait_out(const common::Worker& thread) {
    while (!thread.wait_ended(60.0)) {
    }
}

} // namespace

ThreadedCamera::~ThreadedCamera() {
    if (stop())
        return;
    // A thread stuck in a device call uses this object: wait for it after all.
    console_line("Waiting for the camera's threads to end.");
    std::lock_guard lock(lifecycle_mutex_);
    wait_out(grab_thread_);
    wait_out(ai_thread_);
}

BootResult ThreadedCamera::_boot_camera(int src_index, int tw, int th, const std::string& codec,
                                        double fps, std::optional<double> saved_auto_exp,
                                        std::optional<double> saved_exp_val) {
    return _boot_camera(BootRequest{src_index, tw, th, codec, fps, saved_auto_exp, saved_exp_val});
}

BootResult ThreadedCamera::_boot_camera(const BootRequest& request) {
    return boot_camera(*devices_, *clock_, plan_(request.codec_req), request);
}

ThreadedCamera& ThreadedCamera::start() {
    std::lock_guard lock(lifecycle_mutex_);
    if (started.load())
        return *this;
    // A stopped object may be started again: the old threads end first.
    wait_out(grab_thread_);
    wait_out(ai_thread_);
    started = true;
    start_fps_ = fps_req.load();
    // The reference is dropped once the thread has ended, after its last use
    // of the camera; the camera may then be destroyed on that thread.
    std::shared_ptr<ThreadedCamera> self;
    if (threads_own_camera_)
        self = shared_from_this();
    grab_thread_.start(
        [this, self] { run_engine_thread("capture thread", &ThreadedCamera::grab_update); });
    ai_thread_.start(
        [this, self] { run_engine_thread("matting thread", &ThreadedCamera::ai_update); });
    return *this;
}

void ThreadedCamera::run_engine_thread(const char* name, void (ThreadedCamera::*body)()) {
    std::string error;
    try {
        (this->*body)();
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    // Not a traceback: the crash window is for filter scripts.
    console_line(std::string("ENGINE ERROR: the camera's ") + name + " stopped: " + error +
                 ". The camera is shown as failed.");
    try {
        const WorkSize work = out_shape();
        cv::Mat card = failure_card(work.w, work.h);
        std::lock_guard pair(read_lock);
        std::lock_guard hand_off(grab_lock);
        latest_raw = card;
        synced_frame = card.clone();
        synced_mask = cv::Mat::zeros(work.h, work.w, CV_8UC1);
        ++publish_generation;
    } catch (...) {
    }
    // After the card, so whoever sees the flag sees the card. Both threads
    // end, and isOpened() says the camera no longer runs.
    camera_failed = true;
    started = false;
}

bool ThreadedCamera::stop(double timeout_s) {
    std::lock_guard lock(lifecycle_mutex_);
    started = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    auto left = [&] {
        return std::max(
            0.0, std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count());
    };
    // Both end on `started`. The wait covers one an earlier stop left running
    // too; one still running past the limit is left to end on its own,
    // holding what it uses.
    const auto end = [&](common::Worker& thread) {
        thread.wait_ended(left());
        return thread.stop(left());
    };
    const bool grab_ended = end(grab_thread_);
    const bool ai_ended = end(ai_thread_);
    const bool ended = grab_ended && ai_ended;
    if (!ended)
        console_line("The camera's threads did not end in time; the camera may be stuck in a "
                     "device call.");
    return ended;
}

void ThreadedCamera::release(double timeout_s) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    stop(timeout_s);
    // Polled rather than timed: the exit can give up on a device call that
    // never returns.
    std::unique_lock lock(device_lock_, std::try_to_lock);
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.try_lock();
    }
    if (!lock.owns_lock()) {
        console_line("The camera device did not answer; it is closed when the program ends.");
        return;
    }
    if (cap_ && cap_->isOpened())
        cap_->release();
}

CameraRead ThreadedCamera::read() {
    std::lock_guard lock(read_lock);
    CameraRead out;
    out.valid = grabbed.load() || camera_failed.load();
    // Copies under the lock: a writer may reuse a published buffer in place.
    if (!synced_frame.empty()) {
        synced_frame.copyTo(read_f_buffer_);
        out.frame = read_f_buffer_;
    }
    if (!synced_mask.empty()) {
        synced_mask.copyTo(read_m_buffer_);
        out.mask = read_m_buffer_;
    }
    return out;
}

void ThreadedCamera::inject_frame(const cv::Mat& frame) {
    // Its own lock: the render thread calls this every tick, and a reboot may
    // hold the capture locks for seconds.
    cv::Mat dropped;
    {
        std::lock_guard lock(inject_lock);
        dropped = std::move(injected_frame);
        injected_frame = frame;
    }
    if (!frame.empty()) {
        grabbed = true;
        new_frame_event.set();
    }
}

bool ThreadedCamera::frame_injected() {
    std::lock_guard lock(inject_lock);
    return !injected_frame.empty();
}

std::uint64_t ThreadedCamera::take_matting_frame(cv::Mat& frame) {
    cv::Mat injected;
    {
        std::lock_guard lock(inject_lock);
        injected = injected_frame;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(grab_lock);
        generation = publish_generation.load();
        if (injected.empty() && !latest_raw.empty())
            frame = latest_raw.clone();
    }
    // Handed over by its injector and never written again: copied unlocked.
    if (!injected.empty())
        frame = injected.clone();
    return generation;
}

bool ThreadedCamera::set(int prop, double value) {
    SetEntry entry = set_entry();
    if (entry)
        return entry(prop, value);
    return device_set(prop, value);
}

bool ThreadedCamera::device_set(int prop, double value) {
    pause_hardware = true;
    struct Lower {
        std::atomic<bool>& flag;
        ~Lower() { flag = false; }
    } lower{pause_hardware};
    clock_->sleep_for(0.05);
    std::lock_guard lock(device_lock_);
    if (!cap_)
        throw std::runtime_error("no capture device is held");
    return cap_->set(prop, value);
}

void ThreadedCamera::replace_set(SetEntry entry) {
    std::lock_guard lock(set_entry_mutex_);
    set_entry_ = std::move(entry);
}

ThreadedCamera::SetEntry ThreadedCamera::set_entry() const {
    std::lock_guard lock(set_entry_mutex_);
    return set_entry_;
}

double ThreadedCamera::get(int prop) {
    std::lock_guard lock(device_lock_);
    if (!cap_)
        throw std::runtime_error("no capture device is held");
    return cap_->get(prop);
}

std::optional<double> ThreadedCamera::query(int prop) {
    std::lock_guard lock(device_lock_);
    if (!cap_)
        throw std::runtime_error("no capture device is held");
    return cap_->query(prop);
}

std::string ThreadedCamera::backend_name() {
    std::lock_guard lock(device_lock_);
    return cap_ ? cap_->backend() : std::string();
}

bool ThreadedCamera::has_device() {
    std::lock_guard lock(device_lock_);
    return cap_ != nullptr;
}

bool ThreadedCamera::device_live() {
    if (standby.load() || device_lent.load())
        return false;
    std::lock_guard lock(device_lock_);
    return cap_ != nullptr && cap_->isOpened();
}

cv::Mat ThreadedCamera::synced_frame_copy() {
    std::lock_guard lock(read_lock);
    return synced_frame.clone();
}

cv::Mat ThreadedCamera::latest_raw_copy() {
    std::lock_guard lock(grab_lock);
    return latest_raw.clone();
}

} // namespace lumivane::capture
