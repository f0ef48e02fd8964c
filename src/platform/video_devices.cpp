#include "platform/video_devices.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/videodev2.h>
#include <optional>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/capture_device.h"

namespace lumivane::platform {

namespace {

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

std::optional<NodeCaps> query_node(const std::string& node) {
    int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    v4l2_capability cap{};
    int rc = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    ::close(fd);
    if (rc != 0)
        return std::nullopt;
    std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    NodeCaps out;
    out.captures = (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
    out.card =
        trimmed(std::string(reinterpret_cast<const char*>(cap.card),
                            strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card)));
    return out;
}

} // namespace

std::vector<VideoDevice> list_v4l2_devices(const std::string& sysfs_dir,
                                           const std::string& dev_dir) {
    namespace fs = std::filesystem;
    std::vector<VideoDevice> out;
    std::error_code ec;
    if (!fs::exists(sysfs_dir, ec))
        return out;
    fs::directory_iterator it(sysfs_dir, ec);
    if (ec)
        throw std::runtime_error("cannot list " + sysfs_dir + ": " + ec.message());
    for (const auto& entry : it) {
        const std::string base = entry.path().filename().string();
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
    std::sort(out.begin(), out.end(),
              [](const VideoDevice& a, const VideoDevice& b) { return a.index < b.index; });
    return out;
}

std::vector<VideoDevice> list_video_devices() {
    // Asked for, the stand-in is the only camera, playable or not: a file that
    // cannot be played is this camera's error, not a reason to open another.
    if (std::string file = stand_in_camera_request(); !file.empty()) {
        VideoDevice dev;
        dev.index = kStandInCameraIndex;
        dev.name = std::filesystem::path(file).filename().string();
        dev.path = file;
        return {dev};
    }
    return list_v4l2_devices("/sys/class/video4linux", "/dev");
}

} // namespace lumivane::platform
