#pragma once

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
// holds only that camera, named after the file, even when the file cannot be
// played.
// Otherwise the V4L2 nodes that capture video, by ascending index; nodes that
// only output (a loopback virtual camera's writer side) or only carry
// metadata are left out. A machine without V4L2 gives an empty list. Throws
// std::runtime_error when the device folder exists but cannot be read.
std::vector<VideoDevice> list_video_devices();

// The same from an explicit sysfs folder and device folder (tests).
std::vector<VideoDevice> list_v4l2_devices(const std::string& sysfs_dir,
                                           const std::string& dev_dir);

} // namespace lumivane::platform
