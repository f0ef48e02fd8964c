#include "media/media_layers.h"

#include "common/console.h"
#include "platform/image_decoder.h"
#include "platform/system.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace lumivane::media {

using render::ImageList;

void make_dark_pixels_transparent(cv::Mat& bgra, int threshold) {
    CV_Assert(bgra.type() == CV_8UC4);
    for (int y = 0; y < bgra.rows; ++y) {
        auto* p = bgra.ptr<cv::Vec4b>(y);
        for (int x = 0; x < bgra.cols; ++x)
            if (p[x][0] < threshold && p[x][1] < threshold && p[x][2] < threshold)
                p[x][3] = 0;
    }
}

double resolve_logo_height(double saved_h, double logo_w, double aspect, bool file_exists,
                           bool frames_loaded) {
    if (file_exists) {
        if (frames_loaded && saved_h == -1)
            return std::max(1.0, std::trunc(logo_w * aspect));
        return saved_h; // a file without frames keeps the loaded value
    }
    return saved_h == -1 ? 188.0 : saved_h;
}

void MediaLayersController::_process_logo_file(const std::string& path) {
    inputs_.logo.update(
        [](render::inputs::Logo& l) { l.logo_frames = std::make_shared<const ImageList>(); });
    ImageList frames;
    std::optional<double> aspect;
    try {
        // A file that fails part-way leaves no frames behind.
        frames = platform::decode_frames_bgra(path);
        if (!frames.empty())
            aspect = static_cast<double>(frames.front().rows) / std::max(1, frames.front().cols);
    } catch (const std::exception& e) {
        common::console_line(std::string("Logo load error: ") + e.what());
    }
    for (auto& f : frames)
        make_dark_pixels_transparent(f, 25);
    auto ready = std::make_shared<const ImageList>(std::move(frames));
    inputs_.logo.update([&](render::inputs::Logo& l) {
        if (aspect)
            l.logo_aspect_ratio = *aspect;
        l.logo_frames = ready;
    });
}

void MediaLayersController::_process_overlay_file(const std::string& path) {
    try {
        auto img = std::make_shared<const cv::Mat>(platform::decode_image_bgra(path));
        inputs_.overlay.update([&](render::inputs::Overlay& ov) {
            ov.overlay_aspect = static_cast<double>(img->cols) / std::max(1, img->rows);
            ov.overlay_img = img;
        });
    } catch (const std::exception& e) {
        common::console_line(std::string("Overlay load error: ") + e.what());
        inputs_.overlay.update([](render::inputs::Overlay& ov) { ov.overlay_img.reset(); });
    }
}

// Builds processed_bg from custom_bg_image; the background layer's own
// feature fills it in.
void MediaLayersController::_update_processed_bg() {}

void MediaLayersController::restore_logo() {
    const std::string& path = logo.custom_logo_path;
    const bool exists = platform::path_exists(path);
    if (exists)
        _process_logo_file(path);
    inputs_.logo.update([&](render::inputs::Logo& l) {
        l.logo_current_h =
            resolve_logo_height(l.logo_current_h, l.logo_current_w, l.logo_aspect_ratio, exists,
                                l.logo_frames && !l.logo_frames->empty());
    });
}

void MediaLayersController::restore_overlay() {
    if (platform::path_exists(overlay.custom_overlay_path))
        _process_overlay_file(overlay.custom_overlay_path);
}

void MediaLayersController::restore_background() {
    try {
        if (!platform::path_exists(background.custom_bg_path))
            return;
        cv::Mat bgra = platform::decode_image_bgra(background.custom_bg_path);
        cv::Mat bgr;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        background.custom_bg_image = bgr;
        _update_processed_bg();
    } catch (...) {
        // A background that cannot be restored starts as none, silently.
    }
}

} // namespace lumivane::media
