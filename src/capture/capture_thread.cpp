// The capture thread: grabs frames, brings them to the working size and wakes
// the matting thread; reboots the device after a run of errors.
#include <cstdio>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "capture/threaded_camera.h"
#include "common/console.h"
#include "common/numtext.h"

namespace lumivane::capture {

using common::console_line;

namespace {

std::string one_decimal(double v) {
    return common::fixed_text(v, 1);
}

// The device's codec as the telemetry shows it.
std::string telemetry_codec(double fourcc_value) {
    const auto fourcc = static_cast<long long>(fourcc_value);
    std::string raw;
    for (int i = 0; i < 4; ++i)
        raw.push_back(static_cast<char>((fourcc >> (8 * i)) & 0xFF));
    size_t b = 0, e = raw.size();
    auto space = [](unsigned char c) {
        return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
    };
    while (b < e && space(static_cast<unsigned char>(raw[b])))
        ++b;
    while (e > b && space(static_cast<unsigned char>(raw[e - 1])))
        --e;
    std::string codec;
    for (size_t i = b; i < e; ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c >= 0x20 && c < 0x7f)
            codec.push_back(static_cast<char>(c));
    }
    if (codec.empty() || fourcc == 0)
        return "RAW_YUY2";
    return codec;
}

} // namespace

bool ThreadedCamera::intake_frame(const cv::Mat& raw_frame,
                                  std::optional<std::uint64_t> grabbed_at) {
    {
        std::lock_guard lock(grab_lock);
        // Standby or a source change began while this frame was in flight:
        // it must not replace their card or first frame.
        if (standby.load() || (grabbed_at && *grabbed_at != publish_generation.load()))
            return false;
        const WorkSize work = out_shape();
        if (latest_buffer_.empty() || latest_buffer_.rows != work.h ||
            latest_buffer_.cols != work.w || latest_buffer_.type() != CV_8UC3)
            latest_buffer_.create(work.h, work.w, CV_8UC3);
        if (raw_frame.rows != work.h || raw_frame.cols != work.w)
            cv::resize(raw_frame, latest_buffer_, cv::Size(work.w, work.h), 0, 0,
                       cv::INTER_NEAREST);
        else
            raw_frame.copyTo(latest_buffer_);
        grabbed = true;
        latest_raw = latest_buffer_;
    }
    frame_arrivals.arrived(clock_->now());
    new_frame_event.set();
    return true;
}

void ThreadedCamera::hardware_line(double elapsed_s, double read_latency_ms) {
    const double actual_hw_fps = elapsed_s > 0 ? 30.0 / elapsed_s : 0.0;
    std::string codec;
    try {
        std::lock_guard lock(device_lock_);
        if (!cap_)
            throw std::runtime_error("no device");
        codec = telemetry_codec(cap_->get(cv::CAP_PROP_FOURCC));
    } catch (const std::exception&) {
        codec = "UNK";
    }
    console_line("[HW TELEMETRY] Codec: " + codec + " | Latency: " + one_decimal(read_latency_ms) +
                 "ms | True FPS: " + one_decimal(actual_hw_fps));
}

void ThreadedCamera::reboot_device(int& fatal_error_count) {
    console_line("");
    console_line(
        ">>> CRITICAL: USB Bus deadlock detected. Initiating autonomous hardware reboot... <<<");
    // Nothing the render or matting thread takes is held across the wait and
    // the negotiation: they keep the last pair meanwhile. A standby or source
    // change waits for the reboot to end instead of overlapping it.
    std::lock_guard change(device_change_lock_);
    {
        std::lock_guard lock(device_lock_);
        if (cap_) {
            try {
                cap_->release();
            } catch (...) {
            }
        }
        cap_.reset();
    }
    clock_->sleep_for(1.0);
    BootResult boot;
    try {
        boot =
            _boot_camera(src.load(), target_w.load(), target_h.load(), codec_req(), fps_req.load());
    } catch (const std::exception& e) {
        // A failed reboot, not the end of the capture thread: a later wake-up
        // or camera switch can still bring the camera back.
        console_line(std::string("Camera negotiation error: ") + e.what());
        boot = {};
    }
    {
        std::lock_guard lock(device_lock_);
        cap_ = std::move(boot.cap);
    }
    if (boot.ok) {
        console_line(">>> SUCCESS: Hardware auto-healed and reconnected! <<<");
        console_line("");
        fatal_error_count = 0;
    } else {
        console_line(">>> FAILURE: Hardware dead. Please unplug and replug the camera. <<<");
        console_line("");
        camera_failed = true;
    }
}

void ThreadedCamera::grab_update() {
    int hw_frame_count = 0;
    double hw_start_time = clock_->now();
    int fatal_error_count = 0;
    const int hardware_fps = start_fps_.load();
    // Fixed for the life of the thread, whatever later requests say.
    const long long drop_ratio = hardware_fps >= 60 ? 2 : 1;
    long long loop_counter = 0;
    double t_start = 0.0;
    double t_end = 0.0;

    while (started.load()) {
        try {
            if (standby.load()) {
                clock_->sleep_for(0.1);
                continue;
            }
            if (camera_failed.load()) {
                clock_->sleep_for(0.5);
                continue;
            }
            t_start = clock_->now();
            if (pause_hardware.load()) {
                clock_->sleep_for(0.01);
                continue;
            }
            // Read before the grab, so a publish during it makes the frame stale.
            const std::uint64_t generation = publish_generation.load();
            bool grabbed_ok = false;
            {
                std::lock_guard lock(device_lock_);
                // No handle (a source change between two steps) counts as a false grab.
                grabbed_ok = cap_ && cap_->grab();
            }
            if (!grabbed_ok) {
                clock_->sleep_for(0.001);
                continue;
            }
            fatal_error_count = 0;
            ++loop_counter;
            if (loop_counter % drop_ratio != 0)
                continue;
            cv::Mat raw_frame;
            bool decoded = false;
            {
                std::lock_guard lock(device_lock_);
                decoded = cap_ && cap_->retrieve(raw_frame);
            }
            if (!decoded || raw_frame.empty())
                continue;
            t_end = clock_->now();
            intake_frame(raw_frame, generation);
            if (show_telemetry.load()) {
                ++hw_frame_count;
                if (hw_frame_count % 30 == 0) {
                    const double now = clock_->now();
                    const double elapsed = now - hw_start_time;
                    hw_start_time = now;
                    hardware_line(elapsed, (t_end - t_start) * 1000.0);
                }
            }
        } catch (const std::exception& e) {
            ++fatal_error_count;
            console_line("Warning: OpenCV Frame Error [" + std::to_string(fatal_error_count) +
                         "/10]: " + e.what());
            if (fatal_error_count >= 10)
                reboot_device(fatal_error_count);
            clock_->sleep_for(0.05);
        }
    }
}

} // namespace lumivane::capture
