#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// The open video file, shared by the main thread (loading, scrubbing,
// stepping, the position shown) and the render thread (playback).
namespace lumivane::video {

// One open file. Not thread-safe: VideoFileSource serialises its uses.
class VideoReader {
public:
    virtual ~VideoReader() = default;
    virtual bool is_opened() const = 0;
    // The next frame into `frame`; false at the end of the file or on an error.
    virtual bool read(cv::Mat& frame) = 0;
    // Index of the next frame to decode (CAP_PROP_POS_FRAMES).
    virtual double position() const = 0;
    virtual void seek(double frame_index) = 0;
    virtual double frame_count() const = 0;
    virtual double fps() const = 0;
    virtual void release() = 0;
};

// Opens `path` with the FFmpeg back end, asking for hardware decoding of any
// kind as an open parameter; without it when that open fails. The reader
// says whether the file opened.
std::unique_ptr<VideoReader> open_video_file(const std::string& path);

// The one reader behind its lock. Every use holds the lock for its whole
// sequence (a seek and its reads, the render thread's catch-up reads), so
// the two threads' uses never overlap.
class VideoFileSource {
public:
    class Use {
    public:
        VideoReader* operator->() const { return reader_; }
        VideoReader* get() const { return reader_; }
        explicit operator bool() const { return reader_ != nullptr; }

    private:
        friend class VideoFileSource;
        // The reader is read after the lock is taken.
        Use(std::mutex& m, const std::unique_ptr<VideoReader>& r) : lock_(m), reader_(r.get()) {}
        std::unique_lock<std::mutex> lock_;
        VideoReader* reader_;
    };

    // The reader under the lock; empty when no file is open.
    Use use() { return Use(mutex_, reader_); }
    // Without the lock: never waits for a seek or a read under way.
    bool has_reader() const { return has_reader_.load(); }
    // Releases the old reader (under the lock, so never during a read) and
    // keeps `next`; none: no file.
    void replace(std::unique_ptr<VideoReader> next);

private:
    mutable std::mutex mutex_;
    std::unique_ptr<VideoReader> reader_;
    std::atomic<bool> has_reader_{false};
};

} // namespace lumivane::video
