#pragma once

#include "capture/threaded_camera.h"
#include "render/frame_source.h"

#include <memory>

namespace lumivane::render {

// The render loop's view of the program's camera object.
class ThreadedCameraSource final : public FrameSource {
public:
    explicit ThreadedCameraSource(capture::ThreadedCamera& camera) : cam_(camera) {}
    // Keeps the camera object alive for as long as the loop reads it.
    explicit ThreadedCameraSource(std::shared_ptr<capture::ThreadedCamera> camera)
        : owner_(std::move(camera)), cam_(*owner_) {}

    CameraRead read() override {
        auto r = cam_.read();
        return CameraRead{r.valid, r.frame, r.mask};
    }
    void inject_frame(const cv::Mat& frame) override { cam_.inject_frame(frame); }
    int mask_shift_x() const override { return cam_.tuning->load()->mask_shift_x; }
    bool camera_failed() const override { return cam_.camera_failed; }
    bool is_switching() const override { return cam_.is_switching; }
    double last_ai_ms() const override { return cam_.last_ai_ms; }
    double last_ai_onnx_ms() const override { return cam_.last_ai_onnx_ms; }
    std::optional<long long> ai_frame_count() const override { return cam_.ai_frame_count.load(); }

private:
    std::shared_ptr<capture::ThreadedCamera> owner_;
    capture::ThreadedCamera& cam_;
};

} // namespace lumivane::render
