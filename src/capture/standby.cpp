// Standby (the OFF card) and moving the camera object to another device.
#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "capture/camera_cards.h"
#include "capture/threaded_camera.h"
#include "common/console.h"

namespace lumivane::capture {

using common::console_line;

namespace {

// A negotiation error counts as a failed negotiation, so the flags are always
// cleared and the camera is marked failed instead of staying parked.
BootResult negotiate_or_fail(const std::function<BootResult()>& negotiate) {
    try {
        return negotiate();
    } catch (const std::exception& e) {
        console_line(std::string("Camera negotiation error: ") + e.what());
        return {};
    }
}

} // namespace

void ThreadedCamera::set_standby(bool is_standby, bool is_mirrored) {
    if (is_standby) {
        standby = true;
        {
            // Waits for a grab already under way on the capture thread.
            std::lock_guard lock(device_lock_);
            if (cap_)
                cap_->release();
        }
        const WorkSize work = out_shape();
        cv::Mat card = standby_card(work.w, work.h, is_mirrored);
        // Waits for a capture-thread reboot under way, then closes what it
        // opened; a device release never happens under read_lock, which the
        // render thread's read needs.
        std::lock_guard change(device_change_lock_);
        {
            std::lock_guard lock(device_lock_);
            if (cap_ && cap_->isOpened())
                cap_->release();
        }
        std::lock_guard pair(read_lock);
        std::lock_guard hand_off(grab_lock);
        latest_raw = card;
        synced_frame = card.clone();
        ++publish_generation;
        return;
    }

    std::lock_guard change(device_change_lock_);

    BootResult boot = negotiate_or_fail([&] {
        return _boot_camera(src.load(), target_w.load(), target_h.load(), codec_req(),
                            fps_req.load());
    });
    const bool ok = boot.ok && !boot.frame.empty();
    {
        std::lock_guard lock(device_lock_);
        cap_ = std::move(boot.cap);
    }
    grabbed = boot.ok;
    if (ok) {
        camera_failed = false;
        const WorkSize work = out_shape();
        std::lock_guard pair(read_lock);
        std::lock_guard hand_off(grab_lock);
        if (latest_buffer_.rows != work.h || latest_buffer_.cols != work.w ||
            latest_buffer_.type() != CV_8UC3)
            latest_buffer_.create(work.h, work.w, CV_8UC3);
        if (synced_buffer_.rows != work.h || synced_buffer_.cols != work.w ||
            synced_buffer_.type() != CV_8UC3)
            synced_buffer_.create(work.h, work.w, CV_8UC3);
        if (boot.frame.rows != work.h || boot.frame.cols != work.w)
            cv::resize(boot.frame, latest_buffer_, cv::Size(work.w, work.h), 0, 0,
                       cv::INTER_NEAREST);
        else
            boot.frame.copyTo(latest_buffer_);
        latest_buffer_.copyTo(synced_buffer_);
        latest_raw = latest_buffer_;
        synced_frame = synced_buffer_;
        ++publish_generation;
    } else {
        camera_failed = true;
    }
    standby = false;
}

void ThreadedCamera::change_source(int new_src, int new_target_w, int new_target_h,
                                   const std::string& new_codec_req, int new_fps_req,
                                   std::optional<double> saved_auto_exp,
                                   std::optional<double> saved_exp_val) {
    change_source(BootRequest{new_src, new_target_w, new_target_h, new_codec_req,
                              double(new_fps_req), saved_auto_exp, saved_exp_val});
}

void ThreadedCamera::change_source(const BootRequest& request) {
    const int new_src = request.src_index;
    const int new_target_w = request.target_w;
    const int new_target_h = request.target_h;
    const std::string& new_codec_req = request.codec_req;
    const int new_fps_req = static_cast<int>(request.fps_req);
    if (new_target_w < 1 || new_target_h < 1)
        throw std::invalid_argument("camera size must be at least 1x1, got " +
                                    std::to_string(new_target_w) + "x" +
                                    std::to_string(new_target_h));
    is_switching = true;
    standby = true;
    // The capture thread tests standby before each grab, then sleeps in 0.1 s steps.
    clock_->sleep_for(0.2);

    src = new_src;
    target_w = new_target_w;
    target_h = new_target_h;
    codec_req_.store(new_codec_req);
    fps_req = new_fps_req;
    const WorkSize work{std::min(1280, new_target_w), std::min(720, new_target_h)};
    out_shape_ = work;

    // Held to the end: a capture-thread reboot neither overlaps the switch
    // nor opens a device behind it. The render thread never takes it.
    std::lock_guard change(device_change_lock_);
    bool had_device = false;
    {
        // Only the device lock: the render thread's read goes on meanwhile.
        std::lock_guard lock(device_lock_);
        if (cap_) {
            had_device = true;
            cap_->release();
            cap_.reset();
        }
    }
    // The driver's settle time, with no lock held that the matting and render
    // threads take: they keep reading the last pair meanwhile.
    if (had_device)
        clock_->sleep_for(1.0);

    BootResult boot = negotiate_or_fail([&] { return _boot_camera(request); });

    {
        std::lock_guard lock(device_lock_);
        cap_ = std::move(boot.cap);
    }
    {
        std::lock_guard pair(read_lock);
        std::lock_guard hand_off(grab_lock);
        grabbed = boot.ok;
        if (boot.ok && !boot.frame.empty()) {
            camera_failed = false;
            rec.store(RecurrentState::zeros());
            cv::Mat first;
            if (boot.frame.rows != work.h || boot.frame.cols != work.w)
                cv::resize(boot.frame, first, cv::Size(work.w, work.h), 0, 0, cv::INTER_NEAREST);
            else
                first = boot.frame.clone();
            latest_raw = first;
            synced_frame = first.clone();
            synced_mask = cv::Mat::zeros(work.h, work.w, CV_8UC1);
            console_line("SUCCESS: Switched to camera index " + std::to_string(new_src) + ".");
        } else {
            camera_failed = true;
            console_line("CRITICAL ERROR: Could not start camera at index " +
                         std::to_string(new_src) + " on any backend.");
        }
        ++publish_generation;
    }
    standby = false;
    is_switching = false;
}

} // namespace lumivane::capture
