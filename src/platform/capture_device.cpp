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

std::string stand_in_camera_file() {
    const std::string value = stand_in_camera_request();
    if (value.empty())
        return {};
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
        if (index == kStandInCameraIndex) {
            // Read at every open so a test or run script can point it elsewhere.
            std::string file = stand_in_camera_request();
            if (!file.empty())
                return std::make_unique<StandInCaptureDevice>(file);
        }
        return std::make_unique<OpenCvCaptureDevice>(index, api);
    }
};

} // namespace

std::shared_ptr<CaptureSource> system_capture_source() {
    static auto source = std::make_shared<SystemCaptureSource>();
    return source;
}

} // namespace lumivane::platform
