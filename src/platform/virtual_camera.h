#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The program's virtual camera output.
namespace lumivane::platform {

class VirtualCamera {
public:
    virtual ~VirtualCamera() = default;
    virtual std::string device() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // One contiguous 8-bit BGR frame of width() x height(); throws on failure.
    virtual void send(const cv::Mat& bgr) = 0;
    // Idempotent; the destructor closes too.
    virtual void close() = 0;
};

// Opens the virtual camera for width x height at fps, BGR frames:
//  - when LUMIVANE_VCAM_SINK names a folder, a sink that records the frames
//    there ("frames.txt" counts them and gives the longest gap between two,
//    one frame in thirty is kept as PNG and "at_<n>" says when it went out);
//  - otherwise the first v4l2loopback output device.
// Throws std::runtime_error when neither can be opened.
std::unique_ptr<VirtualCamera> open_virtual_camera(int width, int height, double fps);

// Writes one picture file whole at `path`; false when it cannot.
using PictureWriter = std::function<bool(const std::string& path, const cv::Mat& bgr)>;

// The recording sink on its own (tests, and the environment variable above).
// The count and the pictures are written on a thread of the sink's own, each
// picture under a temporary name first and listed once it is whole;
// `write_picture` replaces the PNG writer (null: the PNG writer).
std::unique_ptr<VirtualCamera> open_sink_camera(const std::string& folder, int width, int height,
                                                PictureWriter write_picture = {});

// The V4L2 calls of an output node, so the format negotiation can be tested.
struct OutputFormat {
    int width = 0, height = 0, bytesperline = 0, sizeimage = 0;
    std::uint32_t pixelformat = 0;
};
class V4l2OutputIo {
public:
    virtual ~V4l2OutputIo() = default;
    // Sets the output format and returns the one the device reports afterwards.
    virtual OutputFormat set_format(const OutputFormat& wanted) = 0;
    // Tells readers the rate frames come at; a device that cannot say it is
    // left at its own.
    virtual void set_frame_rate(double fps) = 0;
    virtual void write_all(const std::uint8_t* data, size_t size) = 0;
    virtual void close() = 0;
};
// A loopback output over `io`: asks for YUYV at width x height and fps, then
// writes frames from a thread of its own (the newest frame waiting wins), at
// the size and in the format the device reports after that (a device an earlier writer set up keeps
// its own): YUYV, UYVY, YU12, NV12, RGB3 or BGR3. Throws for a format outside that list.
std::unique_ptr<VirtualCamera> open_loopback_camera(std::unique_ptr<V4l2OutputIo> io,
                                                    const std::string& name, int width, int height,
                                                    double fps = 30.0);

// The console line shown when no loopback device exists.
std::string missing_loopback_hint();

} // namespace lumivane::platform
