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

void VideoFileSource::replace(std::unique_ptr<VideoReader> next) {
    std::unique_ptr<VideoReader> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(reader_, std::move(next));
        has_reader_ = reader_ != nullptr;
        if (old)
            old->release();
    }
}

} // namespace lumivane::video
