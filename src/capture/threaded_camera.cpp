#include "capture/threaded_camera.h"

#include <stdexcept>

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

ThreadedCamera::~ThreadedCamera() { stop(); }

BootResult ThreadedCamera::_boot_camera(int src_index, int tw, int th, const std::string& codec,
                                        double fps, std::optional<double> saved_auto_exp,
                                        std::optional<double> saved_exp_val) {
    BootRequest req;
    req.src_index = src_index;
    req.target_w = tw;
    req.target_h = th;
    req.codec_req = codec;
    req.fps_req = fps;
    req.saved_auto_exp = saved_auto_exp;
    req.saved_exp_val = saved_exp_val;
    return boot_camera(*devices_, *clock_, plan_(codec), req);
}

ThreadedCamera& ThreadedCamera::start() {
    std::lock_guard lock(lifecycle_mutex_);
    if (started.load())
        return *this;
    // A stopped object may be started again: collect the old threads first.
    if (grab_thread_.joinable())
        grab_thread_.join();
    if (ai_thread_.joinable())
        ai_thread_.join();
    started = true;
    start_fps_ = fps_req.load();
    grab_thread_ = std::thread([this] { common::guarded("capture thread", [this] { grab_update(); }); });
    ai_thread_ = std::thread([this] { common::guarded("matting thread", [this] { ai_update(); }); });
    return *this;
}

void ThreadedCamera::stop() {
    std::lock_guard lock(lifecycle_mutex_);
    started = false;
    if (grab_thread_.joinable())
        grab_thread_.join();
    if (ai_thread_.joinable())
        ai_thread_.join();
}

void ThreadedCamera::release() {
    stop();
    std::lock_guard lock(device_lock_);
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
    std::lock_guard lock(grab_lock);
    if (!frame.empty()) {
        injected_frame = frame;
        new_frame_event.set();
        grabbed = true;
    } else {
        injected_frame.release();
    }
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

std::string ThreadedCamera::backend_name() {
    std::lock_guard lock(device_lock_);
    return cap_ ? cap_->backend() : std::string();
}

bool ThreadedCamera::has_device() {
    std::lock_guard lock(device_lock_);
    return cap_ != nullptr;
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
