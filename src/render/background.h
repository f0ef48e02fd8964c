#pragma once

#include "render/freeze_state.h"
#include "render/render_inputs.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumivane::render {

// What the background layers are built from, read once per frame: the tick's
// background group and effect switches as they are, and the snapshot.
struct BackgroundInputs {
    inputs::Background bg;
    inputs::EffectSwitches filters;
    std::shared_ptr<const cv::Mat> backimage; // null or empty: no snapshot
    // `apply_bg_color_tune`: returns its argument when neutral, never writes it.
    // Empty: neutral. The frozen build has its own, so that its result does
    // not overwrite the live layer's in the same frame.
    std::function<cv::Mat(const cv::Mat&)> color_tune;
    std::function<cv::Mat(const cv::Mat&)> frozen_color_tune;
};

// Identity of an image replaced whole: the object itself. The key keeps it
// alive, so a later image can never reuse its address.
using ImageId = std::shared_ptr<const void>;

// Cache key: every input that changes the layer (the group, normalised, with
// the identities of its images, and the switches the layer reads). The live
// key carries the staticness, the frozen key the frozen picture's identity
// instead.
struct BackgroundKey {
    inputs::Background bg;
    bool blur = false, pixel = false, palette = false, cubic = false, reverse_order = false;
    bool is_static = false;
    ImageId frozen_id;
    ImageId backimage_id;

    bool operator==(const BackgroundKey&) const = default;
};

// Either condition makes the live layer independent of the camera.
bool background_is_static(const BackgroundInputs& in);
BackgroundKey background_key(const BackgroundInputs& in, bool is_static);

// Builds one layer from `base` (the camera frame or the frozen frame): snapshot
// blend, grade, custom image, blur, posterisation and pixelation. Writes into
// `work` (allocated by the caller) unless the grade hands back a new image;
// returns the layer.
using ColorTune = std::function<cv::Mat(const cv::Mat&)>;
cv::Mat build_background_layer(const BackgroundInputs& in, const cv::Mat& base, cv::Mat& work,
                               const ColorTune& color_tune);
inline cv::Mat build_background_layer(const BackgroundInputs& in, const cv::Mat& base,
                                      cv::Mat& work) {
    return build_background_layer(in, base, work, in.color_tune);
}

// The live and frozen background layers with their caches.
class BackgroundStage {
public:
    // Step before the freeze step: buffers for the working size.
    void ensure_buffers(int w, int h);

    struct Layers {
        cv::Mat bg_live;
        cv::Mat bg_frozen; // empty in live frames
        bool is_static = false;
    };
    // `frozen` is the frozen picture read for this frame (may be null).
    Layers prepare(const BackgroundInputs& in, const cv::Mat& proc_frame, bool is_live,
                   const std::shared_ptr<const FrozenPicture>& frozen);

    int live_builds() const { return live_builds_; }
    int frozen_builds() const { return frozen_builds_; }

private:
    cv::Mat bg_buffer_;
    cv::Mat frozen_buffer_; // the frozen build's own buffer: never aliases bg_live
    cv::Mat cached_static_bg_;
    cv::Mat cached_frozen_bg_;
    std::optional<BackgroundKey> last_bg_state_;
    std::optional<BackgroundKey> last_frozen_state_;
    int live_builds_ = 0;
    int frozen_builds_ = 0;
};

} // namespace lumivane::render
