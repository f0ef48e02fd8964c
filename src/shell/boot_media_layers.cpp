// Media-layer loaders the start-up restores call. The media layers own their
// full behaviour; these keep the restores working until then.
#include "shell/lumivane.h"

#include "common/console.h"
#include "platform/image_decoder.h"

namespace lumivane::shell {

void Lumivane::_process_logo_file(const std::string& path) {
    logo.logo_frames.store(ImageList{});
    ImageList frames;
    try {
        // A file that fails part-way leaves no frames behind.
        frames = platform::decode_frames_bgra(path);
        if (!frames.empty())
            logo.logo_aspect_ratio =
                static_cast<double>(frames.front().rows) / std::max(1, frames.front().cols);
    } catch (const std::exception& e) {
        common::console_line(std::string("Logo load error: ") + e.what());
    }
    for (auto& f : frames)
        make_dark_pixels_transparent(f, 25);
    logo.logo_frames.store(std::move(frames));
}

void Lumivane::_process_overlay_file(const std::string& path) {
    try {
        cv::Mat img = platform::decode_image_bgra(path);
        overlay.overlay_aspect = static_cast<double>(img.cols) / std::max(1, img.rows);
        overlay.overlay_img.store(std::move(img));
    } catch (const std::exception& e) {
        common::console_line(std::string("Overlay load error: ") + e.what());
        overlay.overlay_img.reset();
    }
}

// Builds processed_bg from custom_bg_image; the media layers provide it.
void Lumivane::_update_processed_bg() {}

} // namespace lumivane::shell
