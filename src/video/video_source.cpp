/*
 * Reads video files through OpenCV and hands the one open reader to its users one at a time.
 * open_video_file() makes the reader, replace() puts it into a fresh slot, and use() pins the
 * current slot and then locks it, so a replaced file lives on until its last use ends.
 */
#include "video/video_source.h"

#include <opencv2/videoio.hpp>

#include <vector>

namespace lumivane::video {

namespace {

class OpenCvReader final : public VideoReader {
public:
    explicit OpenCvReader(const std::string& path) {
        // The acceleration request only works as an open parameter.
        const std::vector<int> params{cv::CAP_PROP_HW_ACCELERATION, cv::VIDEO_ACCELERATION_ANY};
        // An exception here counts as a failed open, so the plain open below still gets its turn.
        try {
            cap_.open(path, cv::CAP_FFMPEG, params);
        } catch (const cv::Exception&) {
        }
        if (!cap_.isOpened())
            cap_.open(path, cv::CAP_FFMPEG);
    }
    bool is_opened() const override { return cap_.isOpened(); }
    bool read(cv::Mat& frame) override { return cap_.read(frame) && !frame.empty(); }
    double position() const override { return cap_.get(cv::CAP_PROP_POS_FRAMES); }
    void seek(double frame_index) override { cap_.set(cv::CAP_PROP_POS_FRAMES, frame_index); }
    double frame_count() const override { return cap_.get(cv::CAP_PROP_FRAME_COUNT); }
    double fps() const override { return cap_.get(cv::CAP_PROP_FPS); }
    void release() override { cap_.release(); }

private:
    cv::VideoCapture cap_;
};

} // namespace

std::unique_ptr<VideoReader> open_video_file(const std::string& path) {
    return std::make_unique<OpenCvReader>(path);
}

VideoFileSource::VideoFileSource() : slot_(std::make_shared<Slot>()) {}

VideoFileSource::Use VideoFileSource::use() {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(slot_mutex_);
        slot = slot_;
    }
    // Use locks the slot's own mutex only after slot_mutex_ is let go; waiting for a long read
    // with slot_mutex_ held would make replace() wait too.
    return Use(std::move(slot));
}

unsigned long long VideoFileSource::replace(std::unique_ptr<VideoReader> next) {
    auto slot = std::make_shared<Slot>();
    slot->reader = std::move(next);
    std::shared_ptr<Slot> old; // let go after the lock
    const bool has = slot->reader != nullptr;
    // Worked out before the lock is taken, so two replacements must not run at once.
    const unsigned long long generation = generation_.load() + 1;
    slot->generation = generation;
    {
        std::lock_guard lock(slot_mutex_);
        old = std::exchange(slot_, std::move(slot));
        generation_ = generation;
        has_reader_ = has;
    }
    return generation;
}

} // namespace lumivane::video
