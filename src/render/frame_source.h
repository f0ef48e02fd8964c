#pragma once

#include <opencv2/core.hpp>

#include <optional>

// What the render loop needs of the camera object, so the loop can run on a
// test camera as well as on the real one.
namespace lumivane::render {

struct CameraRead {
    bool valid = false;
    cv::Mat frame; // empty = none; the camera's buffer, overwritten by the next read
    cv::Mat mask;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual CameraRead read() = 0;
    // An empty frame clears the injection (matting goes back to camera frames).
    virtual void inject_frame(const cv::Mat& frame) = 0;
    virtual int mask_shift_x() const { return 0; }
    virtual bool camera_failed() const { return false; }
    virtual bool is_switching() const { return false; }
    virtual double last_ai_ms() const { return 0.0; }
    virtual double last_ai_onnx_ms() const { return 0.0; }
    // None when the camera object keeps no such counter.
    virtual std::optional<long long> ai_frame_count() const { return std::nullopt; }
};

} // namespace lumivane::render
