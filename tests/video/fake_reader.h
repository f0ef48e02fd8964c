#pragma once

// A video file in memory: frame i carries its index in its first pixel
// (blue = i % 256, green = i / 256), so a test reads back which frame shows.
#include "video/video_source.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

namespace lumivane::test {

struct FakeVideo {
    int count = 300;
    double fps = 25.0;
    bool opens = true;
    // A backward or forward seek lands this many frames short of its target.
    int seek_short_by = 0;
    // This many backward seeks do not move the position.
    int sticky_back_seeks = 0;
    // Counts reads, and whether two uses ever overlapped.
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> in_use = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> overlapped = std::make_shared<std::atomic<bool>>(false);
};

inline int frame_index(const cv::Mat& frame) {
    const cv::Vec3b p = frame.at<cv::Vec3b>(0, 0);
    return p[0] + 256 * p[1];
}

class FakeReader final : public video::VideoReader {
public:
    explicit FakeReader(FakeVideo v) : v_(std::move(v)), sticky_(v_.sticky_back_seeks) {}
    bool is_opened() const override { return v_.opens; }
    bool read(cv::Mat& frame) override {
        Guard g(v_);
        ++*v_.reads;
        if (!v_.opens || pos_ >= v_.count || pos_ < 0)
            return false;
        frame = cv::Mat(6, 8, CV_8UC3, cv::Scalar(pos_ % 256, pos_ / 256, 77));
        ++pos_;
        return true;
    }
    double position() const override {
        Guard g(v_);
        return pos_;
    }
    void seek(double f) override {
        Guard g(v_);
        const int target = static_cast<int>(f);
        if (target < pos_ && sticky_ > 0) {
            --sticky_;
            return;
        }
        pos_ = std::clamp(target - v_.seek_short_by, 0, v_.count);
    }
    double frame_count() const override { return v_.opens ? v_.count : 0; }
    double fps() const override { return v_.opens ? v_.fps : 0; }
    void release() override {}

private:
    struct Guard {
        explicit Guard(const FakeVideo& v) : v_(v) {
            if (v_.in_use->fetch_add(1) != 0)
                *v_.overlapped = true;
        }
        ~Guard() { v_.in_use->fetch_sub(1); }
        const FakeVideo& v_;
    };
    FakeVideo v_;
    int sticky_ = 0;
    int pos_ = 0;
};

} // namespace lumivane::test
