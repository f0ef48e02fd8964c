#pragma once

#include "common/worker.h"
#include "render/video_feed.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The recorder of the video window: the output frames, as they go to the
// virtual camera, written to "<base>_NNN.mp4" in the recording folder.
namespace lumivane::video {

inline constexpr const char* kDefaultRecordingBase = "Orvanta_Rec";

// The base name from the entry's text: trimmed, the default when blank. A
// name with a folder separator, a control character, or that is "." or ".."
// is refused (none).
std::optional<std::string> recording_base_name(const std::string& entry_text);

// "<base>_NNN.mp4" in `folder` with the first number from 1 (at least three
// digits) whose path does not exist; an empty folder gives the bare name.
std::filesystem::path next_recording_path(const std::filesystem::path& folder,
                                          const std::string& base);

// Shortened for the path label: whole up to 40 characters, else "..." and
// the last 40.
std::string path_label_text(const std::string& path);

// What writes the file; OpenCV's writer with "mp4v" in the program.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    virtual bool is_opened() const = 0;
    virtual void write(const cv::Mat& frame) = 0;
    virtual void release() = 0;
};
using WriterFactory = std::function<std::unique_ptr<FrameWriter>(const std::filesystem::path& path,
                                                                 double fps, cv::Size size)>;
std::unique_ptr<FrameWriter> open_mp4_writer(const std::filesystem::path& path, double fps,
                                             cv::Size size);

// The render thread offers each output frame; a thread of the recorder's own
// writes them, each as often as the wall clock asks at 30 frames a second, so
// the file plays at the pace it was recorded. Start and stop on the main thread.
class Recorder final : public render::OutputRecorder {
public:
    explicit Recorder(WriterFactory factory = open_mp4_writer);
    ~Recorder() override;

    static constexpr double kFps = 30.0;
    static constexpr double rec_frame_interval = 1.0 / kFps;

    // Opens the file; an error text when the writer did not open (nothing
    // is recording then).
    std::optional<std::string> start(const std::filesystem::path& path, cv::Size size, double now);
    struct Stopped {
        bool was_recording = false;
        long long frames = 0; // written to the file
        std::filesystem::path path;
        // The wait ran out: the writer is still finishing the file.
        bool finishing = false;
    };
    // Ends the recording at once and without waiting: no frame is taken from
    // now on, and the writer goes on to write the frames offered so far and
    // close the file. The ticket waits for that (empty when none was running).
    struct Closing;
    std::shared_ptr<Closing> close();
    // Waits at most `timeout_s` for the writer of `closing` (any thread).
    static Stopped wait_closed(const std::shared_ptr<Closing>& closing, double timeout_s);
    // close() and wait_closed(); a writer that takes longer goes on finishing.
    Stopped stop(double timeout_s = 5.0) { return wait_closed(close(), timeout_s); }
    // The longest the recorder's end waits for writers still finishing; one
    // still busy then is left to finish on its own.
    static constexpr double exit_wait_s = 5.0;
    bool is_recording() const;

    void offer(const cv::Mat& frame, double now) override;

private:
    // One recording's file; its writer thread shares it.
    struct Shared {
        std::unique_ptr<FrameWriter> writer;
        std::atomic<long long> written{0};
    };
    void join_finished();

    WriterFactory factory_;
    mutable std::mutex m_; // start, stop and the pacing of offer
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<common::Worker> writer_thread_;
    // Writers that outlasted a stop, finishing the frames offered before it.
    std::vector<std::shared_ptr<common::Worker>> finishing_;
    std::filesystem::path path_;
    cv::Size size_;
    double rec_start_time_ = 0.0;
    long long frames_due_ = 0; // frames handed on so far, duplicates included
    double rec_last_time = 0.0;
};

// The console line for a stopped recording (empty when none was running).
std::string stopped_console_line(const Recorder::Stopped& stopped);

} // namespace lumivane::video
