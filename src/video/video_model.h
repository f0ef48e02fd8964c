#pragma once

#include "common/clock.h"
#include "common/worker.h"
#include "render/video_feed.h"
#include "video/video_adjust.h"
#include "video/video_source.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// The video player: one model for the video window and the render thread.
// The window's operations run on the main thread; the render thread calls
// advance() once per tick, which never touches the file: it hands the time to
// the player's own worker, which decodes up to the due frame, and takes the
// newest decoded frame. Switches and values are atomics; frames are replaced
// whole and never written once stored; the file is used only under the
// source's lock, which the main thread never waits for (loading, removing
// and playing take what the last use left). What the worker uses lives in a
// state it shares, so a worker stuck in a read can be left behind at the end.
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
    struct State;              // what the worker shares
    std::shared_ptr<State> s_; // first: members below refer into it

public:
    using Notify = std::function<void(Notice)>;
    using Opener = std::function<std::unique_ptr<VideoReader>(const std::string&)>;

    // `notify` is called on the player's worker thread and must be safe there;
    // it and `clock` must outlive a worker left behind at the end (the system
    // clock does).
    explicit VideoModel(Notify notify = {}, common::Clock& clock = common::SystemClock::instance(),
                        Opener open = open_video_file);
    // Ends the worker after its current read, waiting at most
    // kWorkerExitWaitS; a worker still reading then is left to end on its
    // own with the state it shares (the file included), and says so on the
    // console.
    ~VideoModel() override;
    static constexpr double kWorkerExitWaitS = 3.0;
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
    bool has_video() const;
    int total_frames() const;
    double video_fps() const;

    // --- playback (main thread; pause also on the render thread) ---------------
    // Starts the clock from the current position; nothing without a file.
    void play();
    void pause();
    bool is_playing() const;
    std::atomic<bool>& loop_enabled; // in the shared state; true at first

    // --- scrubbing and stepping (main thread) ---------------------------------
    void scrub_start();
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
    bool is_scrubbing() const;
    // Steps from the slider's value; the index shown, or none when nothing
    // changed.
    std::optional<int> step_frame(int delta, double slider_value, cv::Size work);
    // The window's form of step_frame: run on the player's worker after the
    // seeks asked before it. Returns the index the step aims at (none, and
    // nothing asked, without a file or when that is the slider's value);
    // `done` then gets the index shown, or none, on the worker's thread.
    std::optional<int> request_step(int delta, double slider_value, cv::Size work,
                                    std::function<void(std::optional<int>)> done = {});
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
    struct SeekRequest; // the window's seeks and steps
    void ask(SeekRequest r);

    Opener open_;
    VideoLutCache lut_;                     // render thread
    unsigned long long seek_run_ = 0;       // main thread
    common::Worker worker_{"video player"}; // started once everything above exists
};

} // namespace lumivane::video
