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
// sequence (a seek and its reads, the worker's catch-up reads), so two uses
// of a file never overlap. A replacement never waits for a use under way: the
// use keeps the old file until it ends, and the file goes with its last use.
// Each replacement starts a new generation, so a use can tell that its file
// is no longer the one shown.
class VideoFileSource {
    struct Slot {
        std::mutex use_mutex;
        std::unique_ptr<VideoReader> reader;
        unsigned long long generation = 0;
        ~Slot() {
            if (reader)
                reader->release();
        }
    };

public:
    class Use {
    public:
        VideoReader* operator->() const { return reader_; }
        VideoReader* get() const { return reader_; }
        explicit operator bool() const { return reader_ != nullptr; }
        // The replacement this use's file came with.
        unsigned long long generation() const { return generation_; }

    private:
        friend class VideoFileSource;
        explicit Use(std::shared_ptr<Slot> slot)
            : slot_(std::move(slot)), lock_(slot_->use_mutex), reader_(slot_->reader.get()),
              generation_(slot_->generation) {}
        std::shared_ptr<Slot> slot_;
        std::unique_lock<std::mutex> lock_;
        VideoReader* reader_;
        unsigned long long generation_;
    };

    VideoFileSource();
    // The reader under its lock; empty when no file is open.
    Use use();
    // Without the lock: never waits for a seek or a read under way.
    bool has_reader() const { return has_reader_.load(); }
    // The generation of the file there is now.
    unsigned long long generation() const { return generation_.load(); }
    // Keeps `next` (none: no file) and returns at once; the old reader is
    // released when a use still under way ends. Returns the new generation.
    unsigned long long replace(std::unique_ptr<VideoReader> next);

private:
    mutable std::mutex slot_mutex_; // held only to copy or swap the pointer
    std::shared_ptr<Slot> slot_;
    std::atomic<bool> has_reader_{false};
    std::atomic<unsigned long long> generation_{0};
};

} // namespace lumivane::video
