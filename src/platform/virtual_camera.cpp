#include "platform/virtual_camera.h"
#include "common/console.h"
#include "common/os_error.h"

#include "platform/yuyv.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace lumivane::platform {

namespace fs = std::filesystem;

namespace {

// Frames of another size are scaled to the size the output was opened with.
const cv::Mat& fit(const cv::Mat& bgr, int w, int h, cv::Mat& scratch) {
    if (bgr.type() != CV_8UC3)
        throw std::runtime_error("expected an 8-bit BGR frame");
    if (bgr.cols == w && bgr.rows == h)
        return bgr;
    cv::resize(bgr, scratch, {w, h}, 0, 0, cv::INTER_LINEAR);
    return scratch;
}

std::string sys_error(const std::string& what) {
    return what + ": " + common::os_error_text(errno);
}

// ----------------------------------------------------------------------------
// Recording sink: what the output would carry, for tests and for people.
// Pictures are written on a thread of their own: a PNG of a 1280 x 720 frame
// takes longer than a tick, and the count must not slow the output down.
class SinkCamera final : public VirtualCamera {
public:
    SinkCamera(fs::path folder, int w, int h) : folder_(std::move(folder)), w_(w), h_(h) {
        std::error_code ec;
        fs::create_directories(folder_, ec);
        if (!fs::is_directory(folder_))
            throw std::runtime_error("virtual camera sink folder cannot be made: " +
                                     folder_.string());
        write_count();
        // The writer owns what it uses, so a write stuck on the disk can be
        // left behind at close.
        writer_ = std::thread([queue = queue_] { write_pictures(*queue); });
    }
    ~SinkCamera() override { close(); }

    std::string device() const override { return "sink:" + folder_.string(); }
    int width() const override { return w_; }
    int height() const override { return h_; }

    void send(const cv::Mat& bgr) override {
        if (closed_)
            throw std::runtime_error("virtual camera is closed");
        const cv::Mat& frame = fit(bgr, w_, h_, scratch_);
        const auto now = std::chrono::steady_clock::now();
        if (count_ == 0)
            first_ = now;
        last_ = now;
        ++count_;
        if ((count_ - 1) % 30 == 0) {
            char name[64];
            std::snprintf(name, sizeof name, "frame_%06lld.png", count_);
            // When each picture went out, so a reader can tell the time
            // between two of them however unevenly the frames came.
            picture_times_.emplace_back(count_,
                                        std::chrono::duration<double>(now - first_).count());
            if (picture_times_.size() > 20)
                picture_times_.pop_front();
            std::lock_guard lock(queue_->mutex);
            // A slow disk loses pictures, never frames or their count.
            if (queue_->pending.size() < kMaxPending) {
                queue_->pending.push_back({folder_ / name, frame.clone()});
                queue_->wake.notify_all();
            }
        }
        write_count();
    }

    void close() override {
        if (closed_)
            return;
        closed_ = true;
        bool ended = true;
        {
            std::unique_lock lock(queue_->mutex);
            queue_->stopping = true;
            queue_->wake.notify_all();
            // The pictures still queued are written first (at most kMaxPending).
            ended = queue_->wake.wait_for(lock, std::chrono::duration<double>(kCloseWait),
                                          [this] { return queue_->ended; });
        }
        if (writer_.joinable()) {
            if (ended) {
                writer_.join();
            } else {
                writer_.detach();
                common::console_line("The virtual camera sink's picture writer is stuck on the "
                                     "disk; it is left to finish on its own.");
            }
        }
        write_count();
    }

private:
    static constexpr size_t kMaxPending = 4;
    struct Picture {
        fs::path path;
        cv::Mat frame;
    };

    static constexpr double kCloseWait = 3.0; // seconds
    // What the writer thread shares with the camera; the writer keeps it alive.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Picture> pending;
        bool stopping = false;
        bool ended = false; // set by the writer as it returns
    };

    static void write_pictures(Queue& q) {
        std::vector<fs::path> kept;
        for (;;) {
            Picture pic;
            {
                std::unique_lock lock(q.mutex);
                q.wake.wait(lock, [&q] { return q.stopping || !q.pending.empty(); });
                if (q.pending.empty()) {
                    q.ended = true;
                    q.wake.notify_all();
                    return;
                }
                pic = std::move(q.pending.front());
                q.pending.pop_front();
            }
            if (!cv::imwrite(pic.path.string(), pic.frame, {cv::IMWRITE_PNG_COMPRESSION, 1}))
                continue;
            kept.push_back(pic.path);
            // The folder keeps the newest pictures only.
            if (kept.size() > 20) {
                std::error_code ec;
                fs::remove(kept.front(), ec);
                kept.erase(kept.begin());
            }
        }
    }

    void write_count() {
        const double elapsed = std::chrono::duration<double>(last_ - first_).count();
        const fs::path tmp = folder_ / "frames.txt.tmp";
        {
            std::ofstream f(tmp, std::ios::trunc);
            f << "frames=" << count_ << "\nwidth=" << w_ << "\nheight=" << h_
              << "\nseconds=" << elapsed << "\nclosed=" << (closed_ ? 1 : 0) << "\n";
            for (const auto& [n, at] : picture_times_) {
                char key[32];
                std::snprintf(key, sizeof key, "at_%06lld=", n);
                f << key << at << "\n";
            }
        }
        std::error_code ec;
        fs::rename(tmp, folder_ / "frames.txt", ec);
    }

    fs::path folder_;
    int w_, h_;
    long long count_ = 0;
    bool closed_ = false;
    std::chrono::steady_clock::time_point first_{}, last_{};
    std::deque<std::pair<long long, double>> picture_times_; // the newest pictures' send times
    cv::Mat scratch_;

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::thread writer_;
};

// ----------------------------------------------------------------------------
// A V4L2 output node opened read-write.
class DeviceOutputIo final : public V4l2OutputIo {
public:
    explicit DeviceOutputIo(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error(sys_error("cannot open " + path));
    }
    ~DeviceOutputIo() override { close(); }

    OutputFormat set_format(const OutputFormat& wanted) override {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        fmt.fmt.pix.width = static_cast<__u32>(wanted.width);
        fmt.fmt.pix.height = static_cast<__u32>(wanted.height);
        fmt.fmt.pix.pixelformat = wanted.pixelformat;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        fmt.fmt.pix.bytesperline = static_cast<__u32>(wanted.bytesperline);
        fmt.fmt.pix.sizeimage = static_cast<__u32>(wanted.sizeimage);
        fmt.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
        if (::ioctl(fd_, VIDIOC_S_FMT, &fmt) < 0)
            throw std::runtime_error(sys_error("cannot set the output format of " + path_));
        v4l2_format got{};
        got.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        if (::ioctl(fd_, VIDIOC_G_FMT, &got) < 0)
            throw std::runtime_error(sys_error("cannot read the output format of " + path_));
        return {static_cast<int>(got.fmt.pix.width), static_cast<int>(got.fmt.pix.height),
                static_cast<int>(got.fmt.pix.bytesperline), static_cast<int>(got.fmt.pix.sizeimage),
                got.fmt.pix.pixelformat};
    }

    void set_frame_rate(double fps) override {
        if (!(fps > 0 && fps < 1000))
            return;
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        parm.parm.output.timeperframe.numerator = 1000;
        parm.parm.output.timeperframe.denominator = static_cast<__u32>(fps * 1000 + 0.5);
        ::ioctl(fd_, VIDIOC_S_PARM, &parm); // readers then see the driver's own rate
    }

    void write_all(const std::uint8_t* data, size_t size) override {
        if (fd_ < 0)
            throw std::runtime_error("virtual camera is closed");
        size_t off = 0;
        while (off < size) {
            const ssize_t n = ::write(fd_, data + off, size - off);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error(sys_error("write to " + path_));
            off += static_cast<size_t>(n);
        }
    }

    void close() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

// The layouts a loopback device may keep that frames can be written in.
enum class Layout { Yuyv, Uyvy, Yuv420, Nv12, Rgb24, Bgr24 };

bool layout_of(std::uint32_t fourcc, Layout& out) {
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
        out = Layout::Yuyv;
        return true;
    case V4L2_PIX_FMT_UYVY:
        out = Layout::Uyvy;
        return true;
    case V4L2_PIX_FMT_YUV420:
        out = Layout::Yuv420;
        return true;
    case V4L2_PIX_FMT_NV12:
        out = Layout::Nv12;
        return true;
    case V4L2_PIX_FMT_RGB24:
        out = Layout::Rgb24;
        return true;
    case V4L2_PIX_FMT_BGR24:
        out = Layout::Bgr24;
        return true;
    default:
        return false;
    }
}

std::string fourcc_name(std::uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        s += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return s;
}

// v4l2loopback output: frames written whole; no streaming ioctls, which
// newer driver versions refuse from a writer without buffers.
class LoopbackCamera final : public VirtualCamera {
public:
    LoopbackCamera(std::unique_ptr<V4l2OutputIo> io, std::string name, int w, int h, double fps)
        : io_(std::move(io)), name_(std::move(name)) {
        const OutputFormat got = io_->set_format({w, h, 2 * w, 2 * w * h, V4L2_PIX_FMT_YUYV});
        // A device an earlier writer set up keeps its format and size: write
        // in those.
        if (!layout_of(got.pixelformat, layout_))
            throw std::runtime_error(name_ + " keeps the format '" + fourcc_name(got.pixelformat) +
                                     "', which this program cannot write");
        const bool subsampled_rows = layout_ == Layout::Yuv420 || layout_ == Layout::Nv12;
        const bool packed_rgb = layout_ == Layout::Rgb24 || layout_ == Layout::Bgr24;
        w_ = packed_rgb ? got.width : got.width & ~1;
        h_ = subsampled_rows ? got.height & ~1 : got.height;
        if (w_ <= 0 || h_ <= 0)
            throw std::runtime_error(name_ + " reports an empty frame size");
        const int row_bytes = packed_rgb ? 3 * w_ : subsampled_rows ? w_ : 2 * w_;
        stride_ = std::max(row_bytes, got.bytesperline);
        size_t size = static_cast<size_t>(stride_) * static_cast<size_t>(h_);
        if (layout_ == Layout::Yuv420)
            size += 2 * static_cast<size_t>(stride_ / 2) * static_cast<size_t>(h_ / 2);
        else if (layout_ == Layout::Nv12)
            size += static_cast<size_t>(stride_) * static_cast<size_t>(h_ / 2);
        buffer_.assign(std::max(size, static_cast<size_t>(std::max(0, got.sizeimage))), 0);
        io_->set_frame_rate(fps);
    }
    ~LoopbackCamera() override { close(); }

    std::string device() const override { return name_; }
    int width() const override { return w_; }
    int height() const override { return h_; }

    void send(const cv::Mat& bgr) override {
        if (closed_)
            throw std::runtime_error("virtual camera is closed");
        const cv::Mat& frame = fit(bgr, w_, h_, scratch_);
        std::uint8_t* out = buffer_.data();
        switch (layout_) {
        case Layout::Yuyv:
            bgr_to_yuyv(frame, out, stride_);
            break;
        case Layout::Uyvy:
            bgr_to_uyvy(frame, out, stride_);
            break;
        case Layout::Bgr24:
            frame.copyTo(cv::Mat(h_, w_, CV_8UC3, out, stride_));
            break;
        case Layout::Rgb24: {
            cv::Mat view(h_, w_, CV_8UC3, out, stride_);
            cv::cvtColor(frame, view, cv::COLOR_BGR2RGB);
            break;
        }
        case Layout::Yuv420:
        case Layout::Nv12:
            write_420(frame, out);
            break;
        }
        io_->write_all(buffer_.data(), buffer_.size());
    }

    void close() override {
        if (!closed_) {
            closed_ = true;
            io_->close();
        }
    }

private:
    // OpenCV's BGR to I420 is the same BT.601 studio range, with each 2 x 2
    // block's chroma; its planes are laid out at the device's strides.
    void write_420(const cv::Mat& frame, std::uint8_t* out) {
        cv::cvtColor(frame, i420_, cv::COLOR_BGR2YUV_I420);
        const int cw = w_ / 2, ch = h_ / 2;
        const std::uint8_t* y = i420_.data;
        cv::Mat(h_, w_, CV_8UC1, const_cast<std::uint8_t*>(y))
            .copyTo(cv::Mat(h_, w_, CV_8UC1, out, stride_));
        const cv::Mat u(ch, cw, CV_8UC1, const_cast<std::uint8_t*>(y) + w_ * h_);
        const cv::Mat v(ch, cw, CV_8UC1, const_cast<std::uint8_t*>(y) + w_ * h_ + cw * ch);
        std::uint8_t* chroma = out + static_cast<size_t>(stride_) * h_;
        if (layout_ == Layout::Yuv420) {
            const int cstride = stride_ / 2;
            u.copyTo(cv::Mat(ch, cw, CV_8UC1, chroma, cstride));
            v.copyTo(cv::Mat(ch, cw, CV_8UC1, chroma + static_cast<size_t>(cstride) * ch, cstride));
        } else {
            cv::Mat uv(ch, cw, CV_8UC2, chroma, stride_);
            cv::merge(std::vector<cv::Mat>{u, v}, uv);
        }
    }

    std::unique_ptr<V4l2OutputIo> io_;
    std::string name_;
    bool closed_ = false;
    Layout layout_ = Layout::Yuyv;
    int w_ = 0, h_ = 0, stride_ = 0;
    std::vector<std::uint8_t> buffer_;
    cv::Mat scratch_, i420_;
};

} // namespace

std::unique_ptr<VirtualCamera> open_loopback_camera(std::unique_ptr<V4l2OutputIo> io,
                                                    const std::string& name, int width, int height,
                                                    double fps) {
    return std::make_unique<LoopbackCamera>(std::move(io), name, width, height, fps);
}

namespace {

// True for a v4l2loopback node that can take output.
bool is_loopback_output(const std::string& dev) {
    const int fd = ::open(dev.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability cap{};
    const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    if (!ok)
        return false;
    const __u32 caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    const std::string driver(reinterpret_cast<const char*>(cap.driver));
    return driver == "v4l2 loopback" && (caps & V4L2_CAP_VIDEO_OUTPUT);
}

std::vector<std::string> loopback_devices() {
    std::vector<std::string> found;
    std::error_code ec;
    const fs::path root = "/sys/class/video4linux";
    if (!fs::is_directory(root, ec))
        return found;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const auto& name : names) {
        if (name.rfind("video", 0) != 0)
            continue;
        // Loopback nodes are virtual devices; real cameras are left alone.
        const fs::path real = fs::canonical(root / name, ec);
        if (ec || real.string().find("/devices/virtual/") == std::string::npos)
            continue;
        const std::string dev = "/dev/" + name;
        if (is_loopback_output(dev))
            found.push_back(dev);
    }
    return found;
}

} // namespace

std::string missing_loopback_hint() {
    return "Virtual camera: no v4l2loopback device found. Load the module as root, for example "
           "'sudo modprobe v4l2loopback devices=1 exclusive_caps=1 card_label=\"Lumivane\"'; "
           "the program goes on without a virtual camera.";
}

std::unique_ptr<VirtualCamera> open_sink_camera(const std::string& folder, int width, int height) {
    return std::make_unique<SinkCamera>(folder, width, height);
}

std::unique_ptr<VirtualCamera> open_virtual_camera(int width, int height, double fps) {
    if (width <= 0 || height <= 0)
        throw std::runtime_error("virtual camera: invalid size");
    if (const char* sink = std::getenv("LUMIVANE_VCAM_SINK"); sink && *sink)
        return open_sink_camera(sink, width, height);
    std::string last_error;
    for (const auto& dev : loopback_devices()) {
        try {
            return open_loopback_camera(std::make_unique<DeviceOutputIo>(dev), dev, width, height,
                                        fps);
        } catch (const std::exception& e) {
            last_error = e.what();
        }
    }
    if (!last_error.empty())
        throw std::runtime_error("Virtual camera: " + last_error);
    throw std::runtime_error(missing_loopback_hint());
}

} // namespace lumivane::platform
