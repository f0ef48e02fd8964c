/*
 * Chooses, for each device index, between playing a video file as a camera and opening a device
 * through OpenCV. The environment value is split at ':' into a list, and the index picks its
 * entry. An index outside the list falls through to OpenCV, so with the variable unset every index
 * goes there.
 */
#include "platform/capture_device.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/opencv_capture.h"
#include "platform/standin_capture.h"

namespace lumivane::platform {

std::string stand_in_camera_request() {
    const char* value = std::getenv(kCameraSourceEnv);
    return value ? value : "";
}

std::vector<std::string> stand_in_camera_files() {
    std::vector<std::string> files;
    const std::string value = stand_in_camera_request();
    std::size_t start = 0;
    while (!value.empty()) {
        const std::size_t at = value.find(':', start);
        std::string part = value.substr(start, at - start);
        // Empty parts are dropped and later files move up: "a::b" puts a at slot 0 and b at slot
        // 1.
        if (!part.empty())
            files.push_back(std::move(part));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return files;
}

std::string stand_in_camera_file() {
    const std::string value = stand_in_camera_request();
    if (value.empty())
        return {};
    // With an error_code, a file-system error gives false here instead of an exception.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(value, ec))
        return {};
    std::ifstream probe(value, std::ios::binary);
    if (!probe.good())
        return {};
    return value;
}

namespace {

class SystemCaptureSource final : public CaptureSource {
public:
    std::unique_ptr<CaptureDevice> open(int index, int api) override {
        // Read at every open so a test or run script can point it elsewhere.
        const std::vector<std::string> files = stand_in_camera_files();
        const int slot = index - kStandInCameraIndex;
        // With two files, indices 0 and 1 play them and index 2 goes to OpenCV unchanged.
        if (slot >= 0 && slot < static_cast<int>(files.size()))
            return std::make_unique<StandInCaptureDevice>(files[static_cast<std::size_t>(slot)]);
        return std::make_unique<OpenCvCaptureDevice>(index, api);
    }
};

} // namespace

std::shared_ptr<CaptureSource> system_capture_source() {
    static auto source = std::make_shared<SystemCaptureSource>();
    return source;
}

} // namespace lumivane::platform
