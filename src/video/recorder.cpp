#include "video/recorder.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace lumivane::video {

namespace {

// Frames one offer may stand for: a longer gap shows as a still of this length.
constexpr int kMaxRepeat = 90;
// Frames waiting for the writer; beyond it the newest is dropped.
constexpr size_t kMaxQueue = 60;

class OpenCvWriter final : public FrameWriter {
public:
    OpenCvWriter(const std::filesystem::path& path, double fps, cv::Size size) : size_(size) {
        try {
            // FFmpeg only: after its refusal the other back ends would try the
            // name too, and GStreamer prints an assertion for a file it cannot open.
            writer_.open(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                         fps, size);
        } catch (const cv::Exception&) {
        }
    }
    bool is_opened() const override { return writer_.isOpened(); }
    void write(const cv::Mat& frame) override {
        if (frame.size() == size_) {
            writer_.write(frame);
        } else {
            cv::Mat sized;
            cv::resize(frame, sized, size_, 0, 0, cv::INTER_LINEAR);
            writer_.write(sized);
        }
    }
    void release() override { writer_.release(); }

private:
    cv::VideoWriter writer_;
    cv::Size size_;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::optional<std::string> recording_base_name(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b]))
        ++b;
    while (e > b && is_space(text[e - 1]))
        --e;
    std::string base = text.substr(b, e - b);
    if (base.empty())
        return std::string(kDefaultRecordingBase);
    if (base == "." || base == "..")
        return std::nullopt;
    for (unsigned char c : base)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return std::nullopt;
    return base;
}

std::filesystem::path next_recording_path(const std::filesystem::path& folder,
                                          const std::string& base) {
    for (long long n = 1;; ++n) {
        char number[32];
        std::snprintf(number, sizeof number, "%03lld", n);
        const std::string name = base + "_" + number + ".mp4";
        const std::filesystem::path p =
            folder.empty() ? std::filesystem::path(name) : folder / name;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec)))
            return p;
    }
}

std::string path_label_text(const std::string& path) {
    if (path.size() <= 40)
        return path;
    return "..." + path.substr(path.size() - 40);
}

std::unique_ptr<FrameWriter> open_mp4_writer(const std::filesystem::path& path, double fps,
                                             cv::Size size) {
    return std::make_unique<OpenCvWriter>(path, fps, size);
}

Recorder::Recorder(WriterFactory factory) : factory_(std::move(factory)) {}

Recorder::~Recorder() {
    close();
    // The writers use the writer objects and the libraries behind them: wait
    // for them, but not without end; one that outlasts the wait keeps its
    // shared state alive and finishes on its own.
    std::lock_guard lock(m_);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(exit_wait_s));
    for (const auto& f : finishing_)
        f->wait_ended(std::max(
            0.0,
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count()));
    finishing_.clear();
}

void Recorder::join_finished() {
    std::erase_if(finishing_, [](const auto& f) { return f->ended(); });
}

std::optional<std::string> Recorder::start(const std::filesystem::path& path, cv::Size size,
                                           double now) {
    std::lock_guard lock(m_);
    if (shared_)
        return std::string("a recording is already running");
    join_finished();
    auto writer = factory_(path, kFps, size);
    if (!writer || !writer->is_opened())
        return std::string("the file could not be opened for writing");
    auto shared = std::make_shared<Shared>();
    shared->writer = std::move(writer);
    path_ = path;
    size_ = size;
    rec_start_time_ = now;
    rec_last_time = 0.0;
    frames_due_ = 0;
    common::Worker::Loop loop;
    loop.max_pending = kMaxQueue; // beyond it the newest frame is dropped
    // Closing the file may take long: on the writer's thread, after the last frame.
    loop.at_end = [shared] {
        try {
            shared->writer->release();
        } catch (...) {
        }
    };
    writer_thread_ = std::make_shared<common::Worker>("recorder");
    writer_thread_->start_jobs(std::move(loop));
    shared_ = std::move(shared);
    return std::nullopt;
}

bool Recorder::is_recording() const {
    std::lock_guard lock(m_);
    return shared_ != nullptr;
}

void Recorder::offer(const cv::Mat& frame, double now) {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<common::Worker> writer_thread;
    int repeat = 0;
    {
        std::lock_guard lock(m_);
        if (!shared_ || frame.empty())
            return;
        shared = shared_;
        writer_thread = writer_thread_;
        // Frames the clock asks for up to now, at least one for every offer.
        const long long due =
            static_cast<long long>(std::floor((now - rec_start_time_) / rec_frame_interval)) + 1;
        repeat = static_cast<int>(std::clamp<long long>(due - frames_due_, 1, kMaxRepeat));
        frames_due_ = std::max(frames_due_ + repeat, due);
        rec_last_time = now;
    }
    // Refused once the recording closes or while the writer is too far behind.
    writer_thread->post([shared, frame = frame.clone(), repeat] {
        try {
            for (int i = 0; i < repeat; ++i)
                shared->writer->write(frame);
            shared->written += repeat;
        } catch (...) {
        }
    });
}

struct Recorder::Closing {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<common::Worker> writer_thread;
    std::filesystem::path path;
};

std::shared_ptr<Recorder::Closing> Recorder::close() {
    std::lock_guard lock(m_);
    if (!shared_)
        return nullptr;
    auto closing = std::make_shared<Closing>(
        Closing{std::exchange(shared_, nullptr), std::exchange(writer_thread_, nullptr), path_});
    // The frames offered so far are written, then the file is closed.
    closing->writer_thread->close();
    // Joined by the next start or the recorder's end, once it is done.
    finishing_.push_back(closing->writer_thread);
    return closing;
}

Recorder::Stopped Recorder::wait_closed(const std::shared_ptr<Closing>& closing, double timeout_s) {
    Stopped out;
    if (!closing)
        return out;
    out.was_recording = true;
    out.path = closing->path;
    const bool done = closing->writer_thread->wait_ended(timeout_s);
    out.frames = closing->shared->written.load();
    out.finishing = !done;
    return out;
}

std::string stopped_console_line(const Recorder::Stopped& stopped) {
    if (!stopped.was_recording)
        return {};
    const std::string path = stopped.path.string();
    if (stopped.finishing)
        return "Recording: still finishing " + path + " (" + std::to_string(stopped.frames) +
               " frames written so far)";
    std::error_code ec;
    if (stopped.frames > 0 && std::filesystem::is_regular_file(stopped.path, ec))
        return "SUCCESS: Video saved to " + path;
    return "Recording error: nothing was written to " + path;
}

} // namespace lumivane::video
