#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The list of video capture devices, in the system's order.
namespace lumivane::platform {

struct VideoDevice {
    int index = 0;    // what a capture source opens (the N of /dev/videoN)
    std::string name; // the device's own name (its driver's card name)
    std::string path; // device node or, for the stand-in camera, the video file
};

// With the stand-in camera asked for (LUMIVANE_CAMERA_SOURCE is set) the list
// holds only the stand-in cameras, one per file it names, each named after its
// file, even when the file cannot be played.
// Otherwise the V4L2 nodes that capture video, by ascending index; nodes that
// only output (a loopback virtual camera's writer side) or only carry
// metadata are left out. A machine without V4L2 gives an empty list. Throws
// std::runtime_error when the device folder exists but cannot be read.
std::vector<VideoDevice> list_video_devices();

// The same from an explicit sysfs folder and device folder (tests).
std::vector<VideoDevice> list_v4l2_devices(const std::string& sysfs_dir,
                                           const std::string& dev_dir);

// --- capture formats ---------------------------------------------------------
//
// A camera's formats as lines of a DirectShow option listing, one per frame
// size and rate, which the capability scan reads:
//   "vcodec=mjpeg  min s=1280x720 fps=30 max s=1280x720 fps=30"
//   "pixel_format=yuyv422  min s=640x480 fps=30 max s=640x480 fps=30"

// What the V4L2 enumeration ioctls report, behind an interface for tests.
struct V4l2PixelFormat {
    std::uint32_t fourcc = 0;
    bool compressed = false;
};
struct V4l2FrameSize {
    bool discrete = true; // otherwise a range: min to max in steps
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    int step_w = 1, step_h = 1;
};
struct V4l2FrameRates {
    bool discrete = true;
    std::vector<double> fps;         // discrete rates
    double min_fps = 0, max_fps = 0; // a range of rates
};
class V4l2Enumeration {
public:
    virtual ~V4l2Enumeration() = default;
    virtual std::vector<V4l2PixelFormat> formats() = 0;
    virtual std::vector<V4l2FrameSize> sizes(std::uint32_t fourcc) = 0;
    virtual V4l2FrameRates rates(std::uint32_t fourcc, int w, int h) = 0;
};

// The listing lines of an enumeration. A size range gives its largest size
// and the common sizes on its steps; a rate range its fastest rate and 30 and
// 60 where they lie in it.
std::vector<std::string> format_listing(V4l2Enumeration& device);

// The formats of the camera at `index`: a stand-in camera's clip size and
// rate, or the enumeration of /dev/video<index>. Throws std::runtime_error
// when the device or clip cannot be opened or asked.
std::vector<std::string> list_device_formats(int index);

// --- controls -----------------------------------------------------------------

// One control of a camera, as the driver settings dialog shows it.
struct DeviceControl {
    enum class Kind { Integer, Boolean, Menu, Button };
    std::uint32_t id = 0; // V4L2 control id, or an OpenCV property id for the stand-in
    std::string name;
    Kind kind = Kind::Integer;
    long long min = 0, max = 0, step = 1, default_value = 0, value = 0;
    std::vector<std::pair<long long, std::string>> menu; // value, label
    bool read_only = false;
};

// The user controls of /dev/video<index> (VIDIOC_QUERYCTRL, QUERYMENU,
// G_CTRL), in the driver's order; controls that are disabled are left out.
// Throws std::runtime_error when the node cannot be opened.
std::vector<DeviceControl> list_v4l2_controls(int index);
// Writes one control (VIDIOC_S_CTRL); false when the driver refuses it.
bool set_v4l2_control(int index, std::uint32_t id, long long value);

// True when `index` opens a stand-in camera's clip.
bool is_stand_in_index(int index);

} // namespace lumivane::platform
