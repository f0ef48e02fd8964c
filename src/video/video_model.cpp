#include "video/video_model.h"

#include "common/console.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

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

} // namespace

struct VideoModel::SeekRequest {
    enum class Kind { Scrub, Jump, Step, ScrubEnd } kind = Kind::ScrubEnd;
    double val = 0;
    int delta = 0;
    cv::Size work;
    std::function<void(std::optional<int>)> done;
};

// Everything the worker touches. The model and its worker share it, so a
// worker left behind at the end keeps what it uses alive.
struct VideoModel::State {
    State(Notify n, common::Clock& c) : notify(std::move(n)), clock(c) {}

    Notify notify;
    common::Clock& clock; // outlives the model (the system clock in the program)
    VideoFileSource source;

    std::atomic<bool> loop_enabled{true};
    std::atomic<bool> is_playing{false};
    std::atomic<bool> is_scrubbing{false};
    std::atomic<int> total_frames{0};
    std::atomic<double> video_fps{30.0};

    // The play anchor (time, frame), one value; never held across a read.
    mutable std::mutex anchor_mutex;
    double play_start_time = 0.0;
    double play_start_frame = 0.0;
    void anchor(double time, double frame) {
        std::lock_guard lock(anchor_mutex);
        play_start_time = time;
        play_start_frame = frame;
    }
    std::pair<double, double> anchor_now() const {
        std::lock_guard lock(anchor_mutex);
        return {play_start_time, play_start_frame};
    }

    // The frames and the reader's position after its last use, kept only
    // from a use of the file there is now.
    mutable std::mutex frames_mutex;
    Frame last_video_frame;
    Frame instant_scrub_frame;
    int position = 0;

    Frame last() const {
        std::lock_guard lock(frames_mutex);
        return last_video_frame;
    }
    Frame scrub_frame() const {
        std::lock_guard lock(frames_mutex);
        return instant_scrub_frame;
    }
    // `generation`: the file the frame came from; none: any file.
    void set_last(Frame frame, std::optional<unsigned long long> generation = std::nullopt) {
        Frame old; // released after the lock
        std::lock_guard lock(frames_mutex);
        if (generation && *generation != source.generation())
            return;
        old = std::exchange(last_video_frame, std::move(frame));
    }
    void set_scrub(Frame frame, std::optional<unsigned long long> generation = std::nullopt) {
        Frame old;
        std::lock_guard lock(frames_mutex);
        if (generation && *generation != source.generation())
            return;
        old = std::exchange(instant_scrub_frame, std::move(frame));
    }
    int position_now() const {
        std::lock_guard lock(frames_mutex);
        return position;
    }
    void set_position(int p, std::optional<unsigned long long> generation = std::nullopt) {
        std::lock_guard lock(frames_mutex);
        if (!generation || *generation == source.generation())
            position = p;
    }

    // The use is of the file shown now: what it finds may move the play
    // anchor or end playback. A use of a replaced file changes nothing.
    bool is_current(const VideoFileSource::Use& use) const {
        return use.generation() == source.generation();
    }

    // Keeps the reader's position for readers that must not wait for the
    // file; declared after the use, so it is taken while the use still holds
    // the lock.
    struct NotePosition {
        State& s;
        const VideoFileSource::Use& use;
        ~NotePosition() {
            if (use)
                s.set_position(static_cast<int>(std::clamp<long long>(
                                   trunc_ll(use->position()), 0, std::numeric_limits<int>::max())),
                               use.generation());
        }
    };

    std::optional<int> scrub(double val, cv::Size work);
    std::optional<int> jump(double val, cv::Size work);
    void scrub_end();
    std::optional<int> step_frame(int delta, double slider_value, cv::Size work);
    void decode_to(double now, cv::Size work);

    // The window's seeks and steps, run on the worker in the order asked.
    void run(SeekRequest& r);

    // The newest tick's time and size, taken whole; decoded when no seek waits.
    std::mutex due_mutex;
    std::optional<std::pair<double, cv::Size>> due;
    void decode_due() {
        std::optional<std::pair<double, cv::Size>> tick;
        {
            std::lock_guard lock(due_mutex);
            tick.swap(due);
        }
        if (tick)
            decode_to(tick->first, tick->second);
    }
};

std::optional<int> VideoModel::State::scrub(double val, cv::Size work) {
    auto use = source.use();
    const NotePosition note{*this, use};
    cv::Mat frame;
    const std::optional<int> idx = read_at(use.get(), val, frame);
    if (idx)
        set_scrub(resized(frame, work), use.generation());
    return idx;
}

std::optional<int> VideoModel::State::jump(double val, cv::Size work) {
    auto use = source.use();
    const NotePosition note{*this, use};
    cv::Mat frame;
    const std::optional<int> idx = read_at(use.get(), val, frame);
    if (!idx)
        return std::nullopt;
    set_last(resized(frame, work), use.generation());
    if (is_playing && is_current(use))
        anchor(clock.now(), use->position());
    return idx;
}

void VideoModel::State::scrub_end() {
    is_scrubbing = false;
    set_scrub({});
    auto use = source.use();
    const NotePosition note{*this, use};
    if (use && is_playing && is_current(use))
        anchor(clock.now(), use->position());
}

std::optional<int> VideoModel::State::step_frame(int delta, double slider_value, cv::Size work) {
    auto use = source.use();
    const NotePosition note{*this, use};
    if (!use)
        return std::nullopt;
    const long long current = trunc_ll(slider_value);
    long long target = std::min<long long>(current + delta, total_frames.load() - 1LL);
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
    set_last(resized(frame, work), use.generation());
    if (is_playing && is_current(use))
        anchor(clock.now(), static_cast<double>(actual));
    return static_cast<int>(actual);
}

void VideoModel::State::decode_to(double now, cv::Size work) {
    bool advanced = false, ended = false;
    {
        auto use = source.use();
        const NotePosition note{*this, use};
        if (!use || scrub_frame() || !is_playing)
            return;
        const double fps = video_fps.load();
        const auto [start_time, start_frame] = anchor_now();
        const double elapsed = now - start_time;
        const long long target = trunc_ll(start_frame + elapsed * fps);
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
                set_last(resized(frame, work), use.generation());
                advanced = is_current(use);
            } else if (!is_current(use)) {
                // The file ended as another one was loaded: nothing to do.
            } else if (loop_enabled) {
                use->seek(0);
                anchor(now, 0);
            } else {
                is_playing = false;
                ended = true;
            }
        }
    }
    if (notify) {
        if (advanced)
            notify(Notice::PositionAdvanced);
        if (ended)
            notify(Notice::PausedAtEnd);
    }
}

void VideoModel::State::run(SeekRequest& r) {
    using Kind = SeekRequest::Kind;
    std::optional<int> idx;
    switch (r.kind) {
    case Kind::Scrub:
        idx = scrub(r.val, r.work);
        break;
    case Kind::Jump:
        idx = jump(r.val, r.work);
        break;
    case Kind::Step:
        idx = step_frame(r.delta, r.val, r.work);
        break;
    case Kind::ScrubEnd:
        scrub_end();
        break;
    }
    if (r.done)
        r.done(idx);
}

VideoModel::VideoModel(Notify notify, common::Clock& clock, Opener open)
    : s_(std::make_shared<State>(std::move(notify), clock)), loop_enabled(s_->loop_enabled),
      open_(std::move(open)) {
    common::Worker::Loop loop;
    loop.idle = [s = s_] { s->decode_due(); };
    worker_.start_jobs(std::move(loop));
}

VideoModel::~VideoModel() {
    if (worker_.stop(kWorkerExitWaitS))
        return;
    // A read that does not come back (a hung decoder, a network file): the
    // worker keeps the shared state, and the file, until it ends on its own.
    common::console_line("Video player: a read of the video file did not end within " +
                         std::to_string(static_cast<int>(kWorkerExitWaitS)) +
                         " s; it is left to finish on its own.");
}

void VideoModel::ask(SeekRequest r) {
    // A scrub asked while the one before it still waits replaces it: the
    // scrubs asked back to back share a key, and any other request starts
    // a new run.
    if (r.kind != SeekRequest::Kind::Scrub)
        ++seek_run_;
    const std::string key =
        r.kind == SeekRequest::Kind::Scrub ? "scrub " + std::to_string(seek_run_) : "";
    worker_.post([s = s_, r = std::move(r)]() mutable { s->run(r); }, key);
}

bool VideoModel::wait_for_worker(double timeout_s) {
    return worker_.wait_idle(timeout_s);
}

bool VideoModel::has_video() const {
    return s_->source.has_reader();
}
int VideoModel::total_frames() const {
    return s_->total_frames.load();
}
double VideoModel::video_fps() const {
    return s_->video_fps.load();
}
void VideoModel::pause() {
    s_->is_playing = false;
}
bool VideoModel::is_playing() const {
    return s_->is_playing.load();
}
void VideoModel::scrub_start() {
    s_->is_scrubbing = true;
}
bool VideoModel::is_scrubbing() const {
    return s_->is_scrubbing.load();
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
    State& s = *s_;
    s.total_frames = info.total_frames;
    s.video_fps = info.fps;
    // Never waits for a read of the old file under way: that read's frame
    // and position are of another generation and are dropped.
    const auto generation = s.source.replace(std::move(opened.reader));
    s.set_position(0, generation);
    s.set_scrub({}, generation);
    s.set_last(resized(opened.first, work), generation);
    return std::nullopt;
}

void VideoModel::remove() {
    pause();
    State& s = *s_;
    const auto generation = s.source.replace(nullptr);
    s.set_position(0, generation);
    s.set_last({}, generation);
    s.set_scrub({}, generation);
    s.total_frames = 0;
}

void VideoModel::play() {
    State& s = *s_;
    if (!s.source.has_reader())
        return;
    // From the position the last use left, not the file's: a read under way
    // is never waited for.
    s.anchor(s.clock.now(), s.position_now());
    s.is_playing = true;
}

std::optional<int> VideoModel::scrub(double val, cv::Size work) {
    return s_->scrub(val, work);
}

std::optional<int> VideoModel::jump(double val, cv::Size work) {
    return s_->jump(val, work);
}

void VideoModel::scrub_end() {
    s_->scrub_end();
}

std::optional<int> VideoModel::step_frame(int delta, double slider_value, cv::Size work) {
    return s_->step_frame(delta, slider_value, work);
}

std::optional<int> VideoModel::request_seek(Seek kind, double val, cv::Size work) {
    if (!s_->source.has_reader())
        return std::nullopt;
    SeekRequest r;
    r.kind = kind == Seek::Scrub ? SeekRequest::Kind::Scrub : SeekRequest::Kind::Jump;
    r.val = val;
    r.work = work;
    ask(std::move(r));
    return static_cast<int>(trunc_ll(val));
}

void VideoModel::request_scrub_end() {
    ask({});
}

std::optional<int> VideoModel::request_step(int delta, double slider_value, cv::Size work,
                                            std::function<void(std::optional<int>)> done) {
    if (!s_->source.has_reader())
        return std::nullopt;
    const long long current = trunc_ll(slider_value);
    const long long target =
        std::max<long long>(std::min<long long>(current + delta, s_->total_frames.load() - 1LL), 0);
    if (target == current)
        return std::nullopt;
    SeekRequest r;
    r.kind = SeekRequest::Kind::Step;
    r.val = slider_value;
    r.delta = delta;
    r.work = work;
    r.done = std::move(done);
    ask(std::move(r));
    return static_cast<int>(target);
}

std::optional<int> VideoModel::scrub_position() {
    if (s_->is_scrubbing)
        return std::nullopt;
    if (!s_->source.has_reader())
        return std::nullopt;
    return s_->position_now();
}

VideoAdjustments VideoModel::adjustments() const {
    return {vid_balance.load(), vid_bright.load(), vid_contrast.load(), vid_sat.load(),
            is_video_flipped.load()};
}

VideoModel::Frame VideoModel::last_video_frame() const {
    return s_->last();
}

VideoModel::Frame VideoModel::instant_scrub_frame() const {
    return s_->scrub_frame();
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
    State& s = *s_;
    if (!s.source.has_reader())
        return take;
    const auto generation = s.source.generation(); // a load meanwhile wins
    if (Frame scrub = s.scrub_frame()) {
        // Shown as it is: a stored frame is never written again.
        s.set_last(scrub, generation);
    } else if (s.is_playing) {
        {
            std::lock_guard lock(s.due_mutex);
            s.due = {now, work};
        }
        worker_.wake();
    }
    if (is_video_enabled && apply_video_flag)
        take.frame = get_adjusted_frame();
    take.switches = {is_video_bg.load(), is_video_filtered.load(), is_video_tracked.load(),
                     alpha.load()};
    return take;
}

cv::Mat VideoModel::get_adjusted_frame() {
    const Frame frame = last_video_frame();
    if (!frame || frame->empty())
        return {};
    return adjust_video_frame(*frame, adjustments(), lut_);
}

} // namespace lumivane::video
