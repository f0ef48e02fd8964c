#include "video/video_model.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace lumivane::video {

namespace {

VideoModel::Frame resized(const cv::Mat& frame, cv::Size work) {
    auto out = std::make_shared<cv::Mat>();
    cv::resize(frame, *out, work, 0, 0, cv::INTER_LINEAR);
    return out;
}

long long trunc_ll(double v) {
    return std::isfinite(v) ? static_cast<long long>(v) : 0;
}

// Seeks to the frame `val` names (fraction dropped) and reads it; the index on
// success.
std::optional<int> read_at(VideoReader* reader, double val, cv::Mat& frame) {
    if (!reader)
        return std::nullopt;
    const int idx = static_cast<int>(trunc_ll(val));
    reader->seek(idx);
    if (!reader->read(frame))
        return std::nullopt;
    return idx;
}

// Keeps the reader's position for readers that must not wait for the file;
// declared after the use, so it is taken while the use still holds the lock.
struct NotePosition {
    std::atomic<int>& to;
    const VideoReader* reader;
    ~NotePosition() {
        if (reader)
            to = static_cast<int>(std::clamp<long long>(trunc_ll(reader->position()), 0,
                                                        std::numeric_limits<int>::max()));
    }
};

} // namespace

VideoModel::VideoModel(Notify notify, common::Clock& clock, Opener open)
    : notify_(std::move(notify)), clock_(clock), open_(std::move(open)),
      worker_([this] { worker_loop(); }) {}

VideoModel::~VideoModel() {
    {
        std::lock_guard lock(work_mutex_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    worker_.join();
}

void VideoModel::worker_loop() {
    std::unique_lock lock(work_mutex_);
    for (;;) {
        work_cv_.wait(lock, [&] { return stopping_ || due_ || !seeks_.empty(); });
        if (stopping_)
            return;
        const auto asked = asked_;
        if (!seeks_.empty()) {
            const SeekRequest r = seeks_.front();
            seeks_.pop_front();
            lock.unlock();
            if (!r.kind)
                scrub_end();
            else if (*r.kind == Seek::Scrub)
                scrub(r.val, r.work);
            else
                jump(r.val, r.work);
        } else {
            const auto [now, work] = *due_;
            due_.reset();
            lock.unlock();
            decode_to(now, work);
        }
        lock.lock();
        if (seeks_.empty() && !due_)
            done_ = asked;
        work_cv_.notify_all();
    }
}

bool VideoModel::wait_for_worker(double timeout_s) {
    std::unique_lock lock(work_mutex_);
    return work_cv_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                             [&] { return done_ == asked_; });
}

std::optional<std::string> VideoModel::load(const std::string& path, cv::Size work,
                                            LoadInfo& info) {
    pause();
    return take(open_file(path), work, info);
}

VideoModel::Opened VideoModel::open_file(const std::string& path) const {
    Opened out;
    out.reader = open_(path);
    if (!out.reader || !out.reader->is_opened()) {
        out.error = "the file could not be opened as a video";
        return out;
    }
    if (!out.reader->read(out.first)) {
        out.error = "no frame could be read from it";
        return out;
    }
    out.reader->seek(0);
    out.info.total_frames = static_cast<int>(std::clamp<long long>(
        trunc_ll(out.reader->frame_count()), 0, std::numeric_limits<int>::max()));
    const double fps = out.reader->fps();
    out.info.fps = (fps == 0.0 || std::isnan(fps)) ? 30.0 : fps;
    return out;
}

std::optional<std::string> VideoModel::take(Opened opened, cv::Size work, LoadInfo& info) {
    pause();
    if (!opened.error.empty())
        return opened.error;
    info = opened.info;
    total_frames_ = info.total_frames;
    video_fps_ = info.fps;
    // The frames go in once the old file is let go: a playback read of it
    // still under way would otherwise store its frame over the new one.
    source_.replace(std::move(opened.reader));
    position_ = 0;
    set_scrub({});
    set_last(resized(opened.first, work));
    return std::nullopt;
}

void VideoModel::remove() {
    pause();
    source_.replace(nullptr);
    position_ = 0;
    set_last({});
    set_scrub({});
    total_frames_ = 0;
}

void VideoModel::play() {
    auto use = source_.use();
    if (!use)
        return;
    play_start_time_ = clock_.now();
    play_start_frame_ = use->position();
    is_playing_ = true;
}

std::optional<int> VideoModel::scrub(double val, cv::Size work) {
    auto use = source_.use();
    const NotePosition note{position_, use.get()};
    cv::Mat frame;
    const std::optional<int> idx = read_at(use.get(), val, frame);
    if (idx)
        set_scrub(resized(frame, work));
    return idx;
}

std::optional<int> VideoModel::jump(double val, cv::Size work) {
    auto use = source_.use();
    const NotePosition note{position_, use.get()};
    cv::Mat frame;
    const std::optional<int> idx = read_at(use.get(), val, frame);
    if (!idx)
        return std::nullopt;
    set_last(resized(frame, work));
    if (is_playing_) {
        play_start_time_ = clock_.now();
        play_start_frame_ = use->position();
    }
    return idx;
}

std::optional<int> VideoModel::request_seek(Seek kind, double val, cv::Size work) {
    if (!source_.has_reader())
        return std::nullopt;
    {
        std::lock_guard lock(work_mutex_);
        if (kind == Seek::Scrub && !seeks_.empty() && seeks_.back().kind == Seek::Scrub)
            seeks_.back() = {kind, val, work};
        else
            seeks_.push_back({kind, val, work});
        ++asked_;
    }
    work_cv_.notify_all();
    return static_cast<int>(trunc_ll(val));
}

void VideoModel::request_scrub_end() {
    {
        std::lock_guard lock(work_mutex_);
        seeks_.push_back({});
        ++asked_;
    }
    work_cv_.notify_all();
}

void VideoModel::scrub_end() {
    is_scrubbing_ = false;
    set_scrub({});
    auto use = source_.use();
    const NotePosition note{position_, use.get()};
    if (use && is_playing_) {
        play_start_time_ = clock_.now();
        play_start_frame_ = use->position();
    }
}

std::optional<int> VideoModel::step_frame(int delta, double slider_value, cv::Size work) {
    auto use = source_.use();
    const NotePosition note{position_, use.get()};
    if (!use)
        return std::nullopt;
    const long long current = trunc_ll(slider_value);
    long long target = std::min<long long>(current + delta, total_frames_.load() - 1LL);
    target = std::max<long long>(target, 0);
    if (target == current)
        return std::nullopt;
    cv::Mat frame;
    bool ok = false;
    long long actual = target;
    if (delta == 1) {
        ok = use->read(frame);
    } else {
        use->seek(static_cast<double>(target));
        ok = use->read(frame);
        actual = trunc_ll(use->position()) - 1;
        const long long catch_up = target - actual;
        if (catch_up > 0 && catch_up < 60) {
            for (long long i = 0; i < catch_up; ++i)
                ok = use->read(frame);
            actual = target;
        }
        if (delta < 0 && actual >= current && current > 0) {
            use->seek(static_cast<double>(std::max<long long>(0, current - 2)));
            ok = use->read(frame);
            actual = trunc_ll(use->position()) - 1;
        }
    }
    if (!ok)
        return std::nullopt;
    set_last(resized(frame, work));
    if (is_playing_) {
        play_start_time_ = clock_.now();
        play_start_frame_ = static_cast<double>(actual);
    }
    return static_cast<int>(actual);
}

std::optional<int> VideoModel::scrub_position() {
    if (is_scrubbing_)
        return std::nullopt;
    if (!source_.has_reader())
        return std::nullopt;
    return position_.load();
}

VideoAdjustments VideoModel::adjustments() const {
    return {vid_balance.load(), vid_bright.load(), vid_contrast.load(), vid_sat.load(),
            is_video_flipped.load()};
}

VideoModel::Frame VideoModel::last_video_frame() const {
    std::lock_guard lock(frames_mutex_);
    return last_video_frame_;
}

VideoModel::Frame VideoModel::instant_scrub_frame() const {
    std::lock_guard lock(frames_mutex_);
    return instant_scrub_frame_;
}

void VideoModel::set_last(Frame frame) {
    Frame old; // released after the lock
    std::lock_guard lock(frames_mutex_);
    old = std::exchange(last_video_frame_, std::move(frame));
}

void VideoModel::set_scrub(Frame frame) {
    Frame old;
    std::lock_guard lock(frames_mutex_);
    old = std::exchange(instant_scrub_frame_, std::move(frame));
}

int VideoModel::max_catch_up(double fps) {
    // A file may report any rate, NaN included: two seconds' worth, kept in int.
    const double frames = 2.0 * fps;
    if (!(frames > 60.0))
        return 60;
    return frames >= static_cast<double>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(frames);
}

render::VideoTake VideoModel::advance(double now, cv::Size work, bool apply_video_flag) {
    render::VideoTake take;
    if (!source_.has_reader())
        return take;
    if (Frame scrub = instant_scrub_frame()) {
        // Shown as it is: a stored frame is never written again.
        set_last(scrub);
    } else if (is_playing_) {
        {
            std::lock_guard lock(work_mutex_);
            due_ = {now, work};
            ++asked_;
        }
        work_cv_.notify_all();
    }
    if (is_video_enabled && apply_video_flag)
        take.frame = get_adjusted_frame();
    take.switches = {is_video_bg.load(), is_video_filtered.load(), is_video_tracked.load(),
                     alpha.load()};
    return take;
}

void VideoModel::decode_to(double now, cv::Size work) {
    bool advanced = false, ended = false;
    {
        auto use = source_.use();
        const NotePosition note{position_, use.get()};
        if (!use || instant_scrub_frame() || !is_playing_)
            return;
        const double fps = video_fps_.load();
        const double elapsed = now - play_start_time_;
        const long long target = trunc_ll(play_start_frame_ + elapsed * fps);
        const long long current = trunc_ll(use->position());
        long long skip = target - current;
        if (skip > 0) {
            // After a long stall the due frame is sought, not decoded up to.
            if (skip > max_catch_up(fps)) {
                use->seek(static_cast<double>(target - 1));
                skip = 1;
            }
            cv::Mat frame;
            bool ok = false;
            for (long long i = 0; i < skip; ++i)
                if (!(ok = use->read(frame)))
                    break;
            if (ok) {
                set_last(resized(frame, work));
                advanced = true;
            } else if (loop_enabled) {
                use->seek(0);
                play_start_time_ = now;
                play_start_frame_ = 0;
            } else {
                is_playing_ = false;
                ended = true;
            }
        }
    }
    if (notify_) {
        if (advanced)
            notify_(Notice::PositionAdvanced);
        if (ended)
            notify_(Notice::PausedAtEnd);
    }
}

cv::Mat VideoModel::get_adjusted_frame() {
    const Frame frame = last_video_frame();
    if (!frame || frame->empty())
        return {};
    return adjust_video_frame(*frame, adjustments(), lut_);
}

} // namespace lumivane::video
