// Media-layer loaders the start-up restores call. The media layers own their
// full behaviour; these keep the restores working until then.
#include "shell/lumivane.h"

#include "common/console.h"
#include "platform/image_decoder.h"

#include <memory>
#include <optional>

namespace lumivane::shell {

void Lumivane::_process_logo_file(const std::string& path) {
    inputs.logo.update(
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
    inputs.logo.update([&](render::inputs::Logo& l) {
        if (aspect)
            l.logo_aspect_ratio = *aspect;
        l.logo_frames = ready;
    });
}

void Lumivane::_process_overlay_file(const std::string& path) {
    try {
        auto img = std::make_shared<const cv::Mat>(platform::decode_image_bgra(path));
        inputs.overlay.update([&](render::inputs::Overlay& ov) {
            ov.overlay_aspect = static_cast<double>(img->cols) / std::max(1, img->rows);
            ov.overlay_img = img;
        });
    } catch (const std::exception& e) {
        common::console_line(std::string("Overlay load error: ") + e.what());
        inputs.overlay.update([](render::inputs::Overlay& ov) { ov.overlay_img.reset(); });
    }
}

// Builds processed_bg from custom_bg_image; the media layers provide it.
void Lumivane::_update_processed_bg() {}

} // namespace lumivane::shell
