#include "platform/video_devices.h"
#include "common/os_error.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/videodev2.h>
#include <optional>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/numtext.h"
#include "platform/capture_device.h"
#include "platform/standin_capture.h"

#include <opencv2/videoio.hpp>

namespace lumivane::platform {

namespace {

// Strips the end only; leading spaces stay. It removes the newline of a sysfs name and the padding
// of a driver's card text.
std::string trimmed(std::string s) {
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// What VIDIOC_QUERYCAP says about a node: nullopt when it cannot be asked.
struct NodeCaps {
    bool captures = false;
    std::string card;
};

// Gives nullopt both when the node cannot be opened and when it does not answer the query.
// list_v4l2_devices treats that as "unknown" and keeps the device, so a node without read
// permission still shows up.
std::optional<NodeCaps> query_node(const std::string& node) {
    int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    v4l2_capability cap{};
    int rc = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    ::close(fd);
    if (rc != 0)
        return std::nullopt;
    // One physical camera can own several nodes. capabilities covers the whole device and
    // device_caps just this node, so without this choice a webcam's metadata node would pass as a
    // capture node.
    std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    NodeCaps out;
    out.captures = (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
    // card is a fixed-size array, so the length is bounded by the array as well as by the first
    // zero byte.
    out.card =
        trimmed(std::string(reinterpret_cast<const char*>(cap.card),
                            strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card)));
    return out;
}

} // namespace

// Takes the candidates from the entry names in `sysfs_dir`, then asks the matching node in
// `dev_dir` whether it captures. The name comes from the driver's card text, else the sysfs name
// file, else the entry name such as "video0".
std::vector<VideoDevice> list_v4l2_devices(const std::string& sysfs_dir,
                                           const std::string& dev_dir) {
    namespace fs = std::filesystem;
    std::vector<VideoDevice> out;
    std::error_code ec;
    // A missing folder means no video devices and gives an empty list; a folder that exists but
    // cannot be listed throws.
    if (!fs::exists(sysfs_dir, ec))
        return out;
    fs::directory_iterator it(sysfs_dir, ec);
    if (ec)
        throw std::runtime_error("cannot list " + sysfs_dir + ": " + ec.message());
    for (const auto& entry : it) {
        const std::string base = entry.path().filename().string();
        // Keeps "video" followed by digits: "video12" gives index 12, while bare "video" (5
        // characters) and "video1a" are skipped. This also ensures that stoi below gets at least
        // one digit.
        if (base.rfind("video", 0) != 0 || base.size() == 5)
            continue;
        const std::string digits = base.substr(5);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        VideoDevice dev;
        dev.index = std::stoi(digits);
        dev.path = (fs::path(dev_dir) / base).string();
        std::ifstream name_file(entry.path() / "name");
        std::getline(name_file, dev.name);
        dev.name = trimmed(dev.name);
        if (auto caps = query_node(dev.path)) {
            if (!caps->captures)
                continue; // output-only (a loopback writer side) or metadata
            if (!caps->card.empty())
                dev.name = caps->card;
        }
        if (dev.name.empty())
            dev.name = base;
        out.push_back(std::move(dev));
    }
    // Directory order is unspecified. Sorting by number puts video2 before video10, which sorting
    // by name would not.
    std::sort(out.begin(), out.end(),
              [](const VideoDevice& a, const VideoDevice& b) { return a.index < b.index; });
    return out;
}

std::vector<VideoDevice> list_video_devices() {
    // Asked for, the stand-in is the only camera, playable or not: a file that
    // cannot be played is this camera's error, not a reason to open another.
    if (!stand_in_camera_request().empty()) {
        std::vector<VideoDevice> out;
        for (const std::string& file : stand_in_camera_files()) {
            VideoDevice dev;
            // The position in the file list is encoded in the index; list_device_formats and
            // is_stand_in_index subtract the same base to get it back.
            dev.index = kStandInCameraIndex + static_cast<int>(out.size());
            dev.name = std::filesystem::path(file).filename().string();
            dev.path = file;
            out.push_back(std::move(dev));
        }
        return out;
    }
    return list_v4l2_devices("/sys/class/video4linux", "/dev");
}

// --- capture formats ---------------------------------------------------------

namespace {

// The first character sits in the lowest byte: 0x47504A4D gives 4D 4A 50 47, "MJPG". Padding is
// dropped, so "Y16 " becomes "Y16".
std::string fourcc_text(std::uint32_t f) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((f >> (8 * i)) & 0xff);
        if (c != ' ' && c != '\0')
            s.push_back(c);
    }
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The listing's codec field for a pixel format, named as a format listing names it.
std::string codec_field(const V4l2PixelFormat& f) {
    const std::string code = fourcc_text(f.fourcc);
    if (code == "MJPG" || code == "JPEG")
        return "vcodec=mjpeg";
    if (code == "YUYV")
        return "pixel_format=yuyv422";
    if (code == "H264")
        return "vcodec=h264";
    std::string name = lower(code);
    // Codes can hold arbitrary bytes; removing those other than letters, digits and '_' keeps the
    // field a single word. A code with nothing left becomes "unknown".
    name.erase(std::remove_if(name.begin(), name.end(),
                              [](unsigned char c) { return !std::isalnum(c) && c != '_'; }),
               name.end());
    if (name.empty())
        name = "unknown";
    return (f.compressed ? "vcodec=" : "pixel_format=") + name;
}

// Three decimals are shortened to what is needed: "29.970" becomes "29.97" and "30.000" becomes
// "30". The zeros are stripped before the point, so the zero of 30 itself survives.
std::string rate_text(double fps) {
    std::string t = common::fixed_text(fps, 3);
    while (!t.empty() && t.back() == '0')
        t.pop_back();
    if (!t.empty() && t.back() == '.')
        t.pop_back();
    return t;
}

// Size and rate appear twice because the line has the form of a range while describing one mode,
// for example "vcodec=mjpeg  min s=1280x720 fps=30 max s=1280x720 fps=30".
std::string listing_line(const std::string& codec, int w, int h, double fps) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string rate = rate_text(fps);
    return codec + "  min s=" + size + " fps=" + rate + " max s=" + size + " fps=" + rate;
}

// Steps count from `lo`, not from zero: with lo 16 and step 16, 1920 fits (1904 is a multiple of
// 16) but 1080 does not (1064 leaves 8). A step of 1 or less accepts the whole range and avoids
// dividing by zero.
bool on_steps(int v, int lo, int hi, int step) {
    return v >= lo && v <= hi && (step <= 1 || (v - lo) % step == 0);
}

// A range could hold thousands of sizes, so it is reduced to its maximum plus the common sizes
// that lie on its steps. For 160x120 to 1280x720 in steps of 1 this gives 1280x720, 1024x768 is
// too high, then 800x600 and 640x480.
std::vector<std::pair<int, int>> sizes_of(const V4l2FrameSize& s) {
    if (s.discrete)
        return {{s.max_w, s.max_h}};
    static const std::pair<int, int> common_sizes[] = {
        {2560, 1440}, {1920, 1080}, {1600, 896}, {1280, 720}, {1024, 768}, {800, 600}, {640, 480}};
    std::vector<std::pair<int, int>> out{{s.max_w, s.max_h}};
    for (const auto& [w, h] : common_sizes)
        if (on_steps(w, s.min_w, s.max_w, s.step_w) && on_steps(h, s.min_h, s.max_h, s.step_h) &&
            !(w == s.max_w && h == s.max_h))
            out.emplace_back(w, h);
    return out;
}

// A range is reduced to its top rate plus 60 and 30 where they fit. The strict comparison with
// max_fps avoids a repeat: 5 to 60 gives 60 and 30, while 5 to 30 gives just 30.
std::vector<double> rates_of(const V4l2FrameRates& r) {
    if (r.discrete)
        return r.fps;
    std::vector<double> out{r.max_fps};
    for (double common_rate : {60.0, 30.0})
        if (common_rate >= r.min_fps && common_rate < r.max_fps)
            out.push_back(common_rate);
    return out;
}

// A signal can interrupt an ioctl before it is done; repeating it keeps EINTR from looking like
// the end of an enumeration or a refused control.
int xioctl(int fd, unsigned long request, void* arg) {
    int rc;
    do {
        rc = ::ioctl(fd, request, arg);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

// The enumeration ioctls on an open device node.
class NodeEnumeration final : public V4l2Enumeration {
public:
    // The descriptor is borrowed: it must stay open while this object is in use, and the caller
    // closes it.
    explicit NodeEnumeration(int fd) : fd_(fd) {}

    std::vector<V4l2PixelFormat> formats() override {
        std::vector<V4l2PixelFormat> out;
        // The driver ends the list by failing the first index past it. The fixed bound ends the
        // loop even for a driver that keeps answering.
        for (std::uint32_t i = 0; i < 256; ++i) {
            v4l2_fmtdesc d{};
            d.index = i;
            d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(fd_, VIDIOC_ENUM_FMT, &d) != 0)
                break;
            out.push_back({d.pixelformat, (d.flags & V4L2_FMT_FLAG_COMPRESSED) != 0});
        }
        return out;
    }

    std::vector<V4l2FrameSize> sizes(std::uint32_t fourcc) override {
        std::vector<V4l2FrameSize> out;
        for (std::uint32_t i = 0; i < 1024; ++i) {
            v4l2_frmsizeenum e{};
            e.index = i;
            e.pixel_format = fourcc;
            if (xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &e) != 0)
                break;
            V4l2FrameSize s;
            if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                s.min_w = s.max_w = static_cast<int>(e.discrete.width);
                s.min_h = s.max_h = static_cast<int>(e.discrete.height);
                out.push_back(s);
                continue;
            }
            s.discrete = false;
            s.min_w = static_cast<int>(e.stepwise.min_width);
            s.max_w = static_cast<int>(e.stepwise.max_width);
            s.min_h = static_cast<int>(e.stepwise.min_height);
            s.max_h = static_cast<int>(e.stepwise.max_height);
            // A reported step of 0 becomes 1, so later step checks have a usable value.
            s.step_w = std::max(1, static_cast<int>(e.stepwise.step_width));
            s.step_h = std::max(1, static_cast<int>(e.stepwise.step_height));
            out.push_back(s);
            break; // a range is the only entry
        }
        return out;
    }

    V4l2FrameRates rates(std::uint32_t fourcc, int w, int h) override {
        V4l2FrameRates out;
        // V4L2 reports the time between frames, so the fraction is inverted: 1/30 s gives 30 and
        // 1001/30000 s gives about 29.97. A zero numerator gives 0, which format_listing leaves
        // out.
        auto fps_of = [](const v4l2_fract& f) {
            return f.numerator ? static_cast<double>(f.denominator) / f.numerator : 0.0;
        };
        for (std::uint32_t i = 0; i < 256; ++i) {
            v4l2_frmivalenum e{};
            e.index = i;
            e.pixel_format = fourcc;
            e.width = static_cast<std::uint32_t>(w);
            e.height = static_cast<std::uint32_t>(h);
            if (xioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0)
                break;
            if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                out.fps.push_back(fps_of(e.discrete));
                continue;
            }
            out.discrete = false;
            out.min_fps = fps_of(e.stepwise.max); // the longest interval is the slowest rate
            out.max_fps = fps_of(e.stepwise.min);
            break;
        }
        return out;
    }

private:
    int fd_;
};

} // namespace

// Walks formats, then sizes, then rates, and writes one line per combination in the order the
// device reports them. Rates are asked for at a concrete width and height, so ranges must first be
// broken up by sizes_of. A device that reports no formats gives an empty list.
std::vector<std::string> format_listing(V4l2Enumeration& device) {
    std::vector<std::string> lines;
    for (const V4l2PixelFormat& f : device.formats()) {
        const std::string codec = codec_field(f);
        for (const V4l2FrameSize& s : device.sizes(f.fourcc))
            for (const auto& [w, h] : sizes_of(s))
                for (double fps : rates_of(device.rates(f.fourcc, w, h)))
                    if (fps > 0 && std::isfinite(fps))
                        lines.push_back(listing_line(codec, w, h, fps));
    }
    return lines;
}

std::vector<std::string> list_device_formats(int index) {
    if (!stand_in_camera_request().empty()) {
        const std::vector<std::string> files = stand_in_camera_files();
        // An index outside the file slots is not an error here; it goes on to the device nodes
        // below.
        const int slot = index - kStandInCameraIndex;
        if (slot >= 0 && slot < static_cast<int>(files.size())) {
            const std::string& file = files[static_cast<std::size_t>(slot)];
            StandInCaptureDevice clip(file);
            if (!clip.isOpened())
                throw std::runtime_error(stand_in_failure_line(file));
            return {listing_line(
                "vcodec=mjpeg", static_cast<int>(clip.get(cv::CAP_PROP_FRAME_WIDTH)),
                static_cast<int>(clip.get(cv::CAP_PROP_FRAME_HEIGHT)), clip.get(cv::CAP_PROP_FPS))};
        }
    }
    if (index < 0)
        throw std::runtime_error("no device at index " + std::to_string(index));
    const std::string node = "/dev/video" + std::to_string(index);
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + node + ": " + common::os_error_text(errno));
    NodeEnumeration device(fd);
    std::vector<std::string> lines;
    // The enumeration does not own fd, so it is closed on both ways out; building the strings and
    // vectors can throw.
    try {
        lines = format_listing(device);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return lines;
}

// True when the index falls on one of the requested files, playable or not, since no file is
// opened here. With two files, the base index and the one after it qualify.
bool is_stand_in_index(int index) {
    if (stand_in_camera_request().empty())
        return false;
    const int slot = index - kStandInCameraIndex;
    return slot >= 0 && slot < static_cast<int>(stand_in_camera_files().size());
}

namespace {

// An open device node, closed when it goes.
struct Node {
    int fd = -1;
    explicit Node(int index) {
        const std::string path = "/dev/video" + std::to_string(index);
        // Writing access is tried first; a node that grants only reading can still be opened to
        // list its controls. The error text below describes the second attempt.
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open " + path + ": " + common::os_error_text(errno));
    }
    // Runs only for a fully constructed Node, and the constructor throws when both opens fail, so
    // fd is a real descriptor here.
    ~Node() { ::close(fd); }
    // A copy would close the same descriptor twice.
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

// Reads at most n bytes, so a driver field that fills its array without a closing zero byte is
// still read within bounds.
std::string c_text(const unsigned char* s, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(s),
                       strnlen(reinterpret_cast<const char*>(s), n));
}

} // namespace

// Lists the controls with their ranges, menus and current values as they are at the time of the
// call. Throws when the node cannot be opened; a device without controls gives an empty list.
std::vector<DeviceControl> list_v4l2_controls(int index) {
    Node node(index);
    std::vector<DeviceControl> out;
    v4l2_queryctrl q{};
    // With this flag the driver returns the first control whose id is above the given one, so the
    // walk needs no list of known ids. It starts from 0 and ends when the query fails.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    for (int guard = 0; guard < 1024 && xioctl(node.fd, VIDIOC_QUERYCTRL, &q) == 0; ++guard) {
        // The driver has replaced q.id with the id it found. It is kept without the flag for later
        // calls, and the flag is set again before the continue statements below, so that skipped
        // controls also advance the walk.
        const std::uint32_t id = q.id;
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        if ((q.flags & V4L2_CTRL_FLAG_DISABLED) || q.type == V4L2_CTRL_TYPE_CTRL_CLASS)
            continue;
        DeviceControl c;
        c.id = id;
        c.name = c_text(q.name, sizeof q.name);
        c.min = q.minimum;
        c.max = q.maximum;
        c.step = q.step > 0 ? q.step : 1;
        c.default_value = q.default_value;
        // A grabbed control is temporarily locked by the driver, for example while another program
        // streams, so it counts as read-only in this listing.
        c.read_only = (q.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED)) != 0;
        switch (q.type) {
        case V4L2_CTRL_TYPE_INTEGER:
            c.kind = DeviceControl::Kind::Integer;
            break;
        case V4L2_CTRL_TYPE_BOOLEAN:
            c.kind = DeviceControl::Kind::Boolean;
            break;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU:
            c.kind = DeviceControl::Kind::Menu;
            // Menus may have gaps: an index the driver refuses is skipped, and each entry keeps
            // its own index as the value to write. At most 256 indexes are tried. The wide counter
            // can step past the largest 32-bit maximum.
            for (long long m = q.minimum; m <= q.maximum && m - q.minimum < 256; ++m) {
                v4l2_querymenu qm{};
                qm.id = id;
                qm.index = static_cast<std::uint32_t>(m);
                if (xioctl(node.fd, VIDIOC_QUERYMENU, &qm) != 0)
                    continue;
                // Integer menus carry a number in place of a name, so its digits become the label.
                c.menu.emplace_back(m, q.type == V4L2_CTRL_TYPE_MENU
                                           ? c_text(qm.name, sizeof qm.name)
                                           : std::to_string(qm.value));
            }
            break;
        case V4L2_CTRL_TYPE_BUTTON:
            c.kind = DeviceControl::Kind::Button;
            break;
        default:
            continue; // strings, 64-bit and compound controls are not shown
        }
        // A button triggers an action and has no value to read. For the other kinds, a failed read
        // shows the default value.
        if (c.kind != DeviceControl::Kind::Button) {
            v4l2_control v{};
            v.id = id;
            if (xioctl(node.fd, VIDIOC_G_CTRL, &v) == 0)
                c.value = v.value;
            else
                c.value = c.default_value;
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Opens the node for this one write. A node that cannot be opened throws, while a control the
// driver refuses to set gives false.
bool set_v4l2_control(int index, std::uint32_t id, long long value) {
    Node node(index);
    v4l2_control v{};
    v.id = id;
    v.value = static_cast<std::int32_t>(value);
    return xioctl(node.fd, VIDIOC_S_CTRL, &v) == 0;
}

} // namespace lumivane::platform
