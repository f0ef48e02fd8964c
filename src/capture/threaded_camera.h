#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <opencv2/core.hpp>

#include "capture/frame_pacing.h"
#include "capture/matting_tuning.h"
#include "capture/native_capture.h"
#include "capture/recurrent_state.h"
#include "common/clock.h"
#include "common/event.h"
#include "common/shared_value.h"
#include "common/worker.h"
#include "platform/capture_device.h"

namespace lumivane::capture {

// The matting model session (defined with the matting thread).
class MattingSession;

struct CameraParams {
    int src = 0;
    std::shared_ptr<MattingSession> ai_session;
    int out_w = 1280;
    int out_h = 720;
    int target_w = 1920;
    int target_h = 1080;
    std::string codec_req = "MJPG";
    int fps_req = 30;
    std::optional<double> saved_auto_exp; // 1 = automatic exposure
    std::optional<double> saved_exp_val;
    // Where the matting tuning comes from; null: a channel of the camera's own,
    // at the tuning's defaults. A camera replacing another passes that one's.
    std::shared_ptr<TuningChannel> tuning;
};

// What the camera object runs on. Defaults: the machine's devices and clock.
struct CameraServices {
    std::shared_ptr<platform::CaptureSource> devices; // null: system_capture_source()
    common::Clock* clock = nullptr;                   // null: SystemClock; must outlive the camera
    // Negotiation plan for a codec; null: platform_negotiation_plan.
    std::function<NegotiationPlan(const std::string& codec_req)> plan;
};

struct WorkSize {
    int w = 0;
    int h = 0;
    bool operator==(const WorkSize&) const = default;
};

// Result of read(): the frame and mask refer to the camera's own output
// buffers and stay valid until the next read() (one reader thread).
struct CameraRead {
    bool valid = false;
    cv::Mat frame; // empty when none
    cv::Mat mask;  // empty when none
};

// The camera object: one capture device, a capture thread that reads frames
// into a reusable working buffer, and a matting thread that publishes each
// frame with its mask.
//
// Locks, always taken in this order: device_change_lock (held for a whole
// standby, source change or capture-thread reboot, so they never overlap),
// read_lock (published pair), grab_lock (latest_raw, the capture hand-off),
// device_lock (every call on `cap` and its replacement). inject_lock guards
// injected_frame alone and is never held with another. The render thread takes
// only read_lock and inject_lock, each for a copy or a swap: nothing that sleeps
// or talks to a device holds either. The publish generation is bumped under
// read_lock whenever the pair is replaced from outside the matting thread; a
// matting run that took its frame under an older generation drops its result.
class ThreadedCamera : public std::enable_shared_from_this<ThreadedCamera> {
public:
    // The program's way to make a camera. Dropping the last handle stops the
    // threads, waiting at most kExitWait; a thread stuck in a device call is
    // then left to end on its own and keeps the camera alive until it does,
    // so the drop never waits longer than that.
    static std::shared_ptr<ThreadedCamera> create(CameraParams params = {},
                                                  CameraServices services = {});

    // A camera made directly (not through create) waits in its destructor for
    // a thread stuck in a device call, since that thread uses the object.
    explicit ThreadedCamera(CameraParams params = {}, CameraServices services = {});
    ~ThreadedCamera(); // stop(); the device is left as release() left it
    ThreadedCamera(const ThreadedCamera&) = delete;
    ThreadedCamera& operator=(const ThreadedCamera&) = delete;

    // Starts the capture and matting threads once; later calls return at once.
    ThreadedCamera& start();
    // Clears `started` and waits at most `timeout_s` for both threads. A
    // thread stuck in a device call is left running (the exit ends the
    // process). True when both have ended.
    bool stop(double timeout_s = kExitWait);
    // stop(timeout_s), then closes the device when one is held and open,
    // waiting at most `timeout_s` for a device call under way.
    void release(double timeout_s = kExitWait);
    static constexpr double kExitWait = 2.0;
    // Snapshot of the published pair in the camera's reusable buffers.
    CameraRead read();
    // A frame replaces camera frames as matting input while set; an empty Mat
    // returns to camera frames. The caller hands the image over.
    void inject_frame(const cv::Mat& frame);
    // Writes a capture property while the capture thread idles, through the
    // replaceable entry (default: device_set). Throws when no device is held.
    bool set(int prop, double value);
    // The original write, for entries that wrap it.
    bool device_set(int prop, double value);
    using SetEntry = std::function<bool(int prop, double value)>;
    void replace_set(SetEntry entry); // empty: back to device_set
    SetEntry set_entry() const;
    // Reads a capture property; throws when no device is held.
    double get(int prop);
    // The device's answer to a property query: nullopt when it has no such
    // property. Throws when no device is held.
    std::optional<double> query(int prop);
    // The value of `started` (not whether a device is open).
    bool isOpened() const { return started.load(); }
    // Back-end name of the held device, empty when none.
    std::string backend_name();

    void set_standby(bool is_standby, bool is_mirrored = false);
    void change_source(const BootRequest& request);
    void change_source(int new_src, int target_w = 1920, int target_h = 1080,
                       const std::string& codec_req = "MJPG", int fps_req = 30,
                       std::optional<double> saved_auto_exp = std::nullopt,
                       std::optional<double> saved_exp_val = std::nullopt);

    // The device negotiation with this object's devices and clock.
    BootResult _boot_camera(int src_index, int target_w = 1920, int target_h = 1080,
                            const std::string& codec_req = "MJPG", double fps_req = 30,
                            std::optional<double> saved_auto_exp = std::nullopt,
                            std::optional<double> saved_exp_val = std::nullopt);
    BootResult _boot_camera(const BootRequest& request);

    // Thread bodies (run by start()).
    void grab_update();
    void ai_update();

    // The capture thread's work for one decoded frame: bring it to the working
    // size in the reusable buffer, publish it as latest_raw, wake the matting
    // thread. A frame that standby, or a publish since `grabbed_at` (the
    // generation read before its grab), has made stale is dropped: false.
    bool intake_frame(const cv::Mat& raw_frame,
                      std::optional<std::uint64_t> grabbed_at = std::nullopt);

    // Copy of the published frame, for readers other than the render thread.
    cv::Mat synced_frame_copy();
    // Copy of latest_raw (empty when none).
    cv::Mat latest_raw_copy();

    WorkSize out_shape() const { return out_shape_.load(); }
    std::string codec_req() const { return *codec_req_.load(); }
    bool has_device();
    // A device is held, open and neither on standby nor lent to the driver
    // settings: property reads and writes reach the camera itself.
    bool device_live();

    // --- request and state; single values read and written across threads ---
    std::atomic<int> src{0};
    std::atomic<int> target_w{1920};
    std::atomic<int> target_h{1080};
    std::atomic<int> fps_req{30};
    std::atomic<bool> show_telemetry{false};
    std::atomic<bool> started{false};
    std::atomic<bool> standby{false};
    std::atomic<bool> is_switching{false};
    std::atomic<bool> is_paused{false};
    std::atomic<bool> camera_failed{false};
    std::atomic<bool> grabbed{false};
    std::atomic<bool> pause_hardware{false};
    // The driver settings hold the device (the camera is stopped and closed
    // meanwhile); a wake-up would open it a second time.
    std::atomic<bool> device_lent{false};

    // --- matting: size, tuning, timings ---
    // Change both through set_ai_size so the matting thread never runs one
    // mode's width with the other's height.
    std::atomic<int> ai_w{640};
    std::atomic<int> ai_h{360};
    void set_ai_size(int w, int h) {
        std::lock_guard lock(ai_size_lock_);
        ai_w = w;
        ai_h = h;
    }
    std::pair<int, int> ai_size() const {
        std::lock_guard lock(ai_size_lock_);
        return {ai_w.load(), ai_h.load()};
    }
    // Read once per matting run (the shift once per rendered frame); never null.
    std::shared_ptr<TuningChannel> tuning;
    std::atomic<double> last_ai_ms{0.0};
    std::atomic<double> last_ai_onnx_ms{0.0};
    std::atomic<long long> ai_frame_count{0};

    // Set after every published camera frame and every injected frame.
    common::Event new_frame_event;
    // When the published camera frames arrived (frame_pacing.h).
    FrameArrivals frame_arrivals;
    // Bumped under read_lock and grab_lock whenever standby or a source change
    // publishes. A matting run reads it with its frame (under grab_lock) and,
    // under read_lock, publishes its pair and stores `rec` only when it is
    // unchanged; otherwise it drops both.
    std::atomic<std::uint64_t> publish_generation{0};

    // Set at construction, read by the matting thread only.
    std::shared_ptr<MattingSession> ai_session;
    // Replaced whole; reset by change_source under read_lock and grab_lock.
    common::SharedValue<RecurrentState> rec{RecurrentState::zeros()};

    // Locks named after the published pair, the capture hand-off and the
    // injected frame.
    std::mutex read_lock;
    std::mutex grab_lock;
    std::mutex inject_lock;

    // --- guarded by grab_lock ---
    cv::Mat latest_raw;
    // --- guarded by inject_lock; replaced whole, never written in place ---
    cv::Mat injected_frame;
    // The matting thread's frame: a copy of the injected frame if one is set,
    // else of latest_raw (empty when neither is). Returns the publish
    // generation read with it.
    std::uint64_t take_matting_frame(cv::Mat& frame);
    // True while an injected frame stands in for the camera's.
    bool frame_injected();
    // --- guarded by read_lock ---
    // Publish by moving the images in: the last reference to published pixels
    // must drop under read_lock, where their readers copy them.
    cv::Mat synced_frame;
    cv::Mat synced_mask;

    // Matting thread's private state (touched by that thread only).
    struct MattingPrivate {
        std::optional<std::tuple<int, int, double>> last_res_state;
        cv::Mat last_mask_state;
        std::optional<int> prev_ai_w;
        double last_run_time = 0.0;
    } ai_private;

    common::Clock& clock() { return *clock_; }

private:
    mutable std::mutex ai_size_lock_;

    // The capture thread's recovery: close, wait, negotiate again, holding
    // device_change_lock only.
    void reboot_device(int& fatal_error_count);
    // Body of an engine thread: an error that ends it is reported as what it
    // is (not as a script's crash), and the camera shows its failure card.
    void run_engine_thread(const char* name, void (ThreadedCamera::*body)());
    // One hardware telemetry line for the capture thread.
    void hardware_line(double elapsed_s, double read_latency_ms);

    std::shared_ptr<platform::CaptureSource> devices_;
    common::Clock* clock_;
    std::function<NegotiationPlan(const std::string&)> plan_;

    std::atomic<WorkSize> out_shape_;
    common::SharedValue<std::string> codec_req_;

    // Every call on `cap_` and its replacement.
    std::mutex device_lock_;
    std::mutex device_change_lock_;
    std::unique_ptr<NativeCaptureWrapper> cap_;

    mutable std::mutex set_entry_mutex_;
    SetEntry set_entry_;

    // Under grab_lock.
    cv::Mat latest_buffer_;
    // Under read_lock.
    cv::Mat synced_buffer_;
    cv::Mat read_f_buffer_;
    cv::Mat read_m_buffer_;

    std::mutex lifecycle_mutex_; // start/stop
    // Made by create(): each thread holds a reference to the camera, so a
    // stuck one can be detached.
    bool threads_own_camera_ = false;
    // fps_req when start() ran: fixes the capture thread's decode rule.
    std::atomic<int> start_fps_{30};
    // Last: they end before anything their bodies use goes.
    common::Worker grab_thread_{"capture thread"};
    common::Worker ai_thread_{"matting thread"};
};

} // namespace lumivane::capture
