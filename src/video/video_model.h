#pragma once

#include "common/clock.h"
#include "render/video_feed.h"
#include "video/video_adjust.h"
#include "video/video_source.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

// The video player: one model for the video window and the render thread.
// The window's operations run on the main thread; the render thread calls
// advance() once per tick, which never touches the file: it hands the time to
// the player's own worker, which decodes up to the due frame, and takes the
// newest decoded frame. Switches and values are atomics; frames are replaced
// whole and never written once stored; the file, the play anchor and the
// frame position are used only under the source's lock.
namespace lumivane::video {

// What the render thread tells the window (through `notify`, on its own thread).
enum class Notice {
    PositionAdvanced, // a new frame was shown: move the scrub slider
    PausedAtEnd,      // a file that does not loop ended: show the play face
};

struct LoadInfo {
    int total_frames = 0;
    double fps = 30.0;
};

class VideoModel final : public render::VideoFeed {
public:
    using Notify = std::function<void(Notice)>;
    using Opener = std::function<std::unique_ptr<VideoReader>(const std::string&)>;

    // `notify` is called on the player's worker thread and must be safe there.
    explicit VideoModel(Notify notify = {}, common::Clock& clock = common::SystemClock::instance(),
                        Opener open = open_video_file);
    ~VideoModel() override; // ends the worker after its current read
    VideoModel(const VideoModel&) = delete;
    VideoModel& operator=(const VideoModel&) = delete;

    // --- loading and removal (main thread) -----------------------------------
    // Opens `path`; the file must open and give its first frame, which becomes
    // the current frame at `work` size. Playback is paused first in any case.
    // On failure nothing else changes and the reason is returned.
    std::optional<std::string> load(const std::string& path, cv::Size work, LoadInfo& info);
    // load() in two steps, so the slow one can run off the main thread: the
    // file opened and its first frame read (any thread; touches nothing of
    // the model), then taken as the loaded video (main thread).
    struct Opened {
        std::unique_ptr<VideoReader> reader;
        cv::Mat first;
        LoadInfo info;
        std::string error; // empty when the file opened
    };
    Opened open_file(const std::string& path) const;
    std::optional<std::string> take(Opened opened, cv::Size work, LoadInfo& info);
    void remove();
    bool has_video() const { return source_.has_reader(); }
    int total_frames() const { return total_frames_.load(); }
    double video_fps() const { return video_fps_.load(); }

    // --- playback (main thread; pause also on the render thread) ---------------
    // Starts the clock from the current position; nothing without a file.
    void play();
    void pause() { is_playing_ = false; }
    bool is_playing() const { return is_playing_.load(); }
    std::atomic<bool> loop_enabled{true};

    // --- scrubbing and stepping (main thread) ---------------------------------
    void scrub_start() { is_scrubbing_ = true; }
    // The frame at `val` becomes the scrub frame; its index, or none when the
    // read failed or no file is open.
    std::optional<int> scrub(double val, cv::Size work);
    // A jump of the slider that is no drag (a click on its track, the wheel,
    // a key): the frame at `val` is shown and playback goes on from it. Its
    // index, or none when the read failed or no file is open.
    std::optional<int> jump(double val, cv::Size work);
    // Ends the scrub; while playing, the clock goes on from the scrubbed frame.
    void scrub_end();
    // The window's forms of scrub, jump and scrub_end: run on the player's
    // worker in the order asked, so the main thread never waits for a seek.
    // A scrub asked while an earlier one still waits replaces it. Returns the
    // index asked for, or none without a file.
    enum class Seek { Scrub, Jump };
    std::optional<int> request_seek(Seek kind, double val, cv::Size work);
    void request_scrub_end();
    bool is_scrubbing() const { return is_scrubbing_.load(); }
    // Steps from the slider's value; the index shown, or none when nothing
    // changed.
    std::optional<int> step_frame(int delta, double slider_value, cv::Size work);
    // The reader's position for the slider; none while scrubbing or without a
    // file. Never waits for the file: the position as of its last use.
    std::optional<int> scrub_position();

    // --- switches and adjustments (main thread writes, render thread reads) ----
    std::atomic<bool> is_video_enabled{false};
    std::atomic<bool> is_video_bg{false};
    std::atomic<bool> is_video_filtered{false};
    std::atomic<bool> is_video_tracked{false};
    std::atomic<bool> is_video_flipped{false};
    std::atomic<double> alpha{1.0}; // the "Alpha:" slider
    std::atomic<double> vid_bright{1.0};
    std::atomic<double> vid_contrast{1.0};
    std::atomic<double> vid_sat{1.0};
    std::atomic<int> vid_balance{0};
    VideoAdjustments adjustments() const;

    // --- frames ---------------------------------------------------------------
    // Held through a shared pointer, so whichever thread lets go of a frame
    // last frees it after every reader is done. Null: none.
    using Frame = std::shared_ptr<const cv::Mat>;
    Frame last_video_frame() const;
    Frame instant_scrub_frame() const;

    // --- render thread --------------------------------------------------------
    // Never waits for the file: playback decodes run on the worker.
    render::VideoTake advance(double now, cv::Size work, bool apply_video_flag) override;
    // Until the worker has done every decode asked for so far; false on timeout.
    bool wait_for_worker(double timeout_s);
    // A new frame with the adjustments, or empty without a current frame.
    cv::Mat get_adjusted_frame();
    int lut_rebuilds() const { return lut_.rebuilds; }

    // Longest run of frames the clock decodes in one tick; beyond it, the
    // reader is sought to the due frame instead.
    static int max_catch_up(double fps);

private:
    void set_last(Frame frame);
    void worker_loop();
    // The playback step to `now`: reads up to the due frame under the lock.
    void decode_to(double now, cv::Size work);
    void set_scrub(Frame frame);

    Notify notify_;
    common::Clock& clock_;
    Opener open_;
    VideoFileSource source_;
    // The play anchor; under the source's lock.
    double play_start_time_ = 0.0;
    double play_start_frame_ = 0.0;

    std::atomic<bool> is_playing_{false};
    std::atomic<bool> is_scrubbing_{false};
    std::atomic<int> total_frames_{0};
    std::atomic<int> position_{0}; // the reader's position after its last use
    std::atomic<double> video_fps_{30.0};

    mutable std::mutex frames_mutex_;
    Frame last_video_frame_;
    Frame instant_scrub_frame_;

    VideoLutCache lut_; // render thread

    // The worker's requests: the window's seeks in order, and the newest
    // tick's time and size, taken whole.
    struct SeekRequest {
        std::optional<Seek> kind; // none: the end of a scrub
        double val = 0;
        cv::Size work;
    };
    std::mutex work_mutex_;
    std::condition_variable work_cv_;
    std::deque<SeekRequest> seeks_;
    std::optional<std::pair<double, cv::Size>> due_;
    unsigned long long asked_ = 0, done_ = 0;
    bool stopping_ = false;
    std::thread worker_; // last: starts once everything above exists
};

} // namespace lumivane::video
