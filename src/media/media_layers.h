#pragma once

#include "render/render_inputs.h"

#include <opencv2/core.hpp>

#include <string>

namespace lumivane::media {

// The logo file (control LogoPath); the layer itself is render::inputs::Logo.
struct LogoState {
    std::string custom_logo_path;
};

// The overlay file (control OverlayPath); the layer itself is render::inputs::Overlay.
struct OverlayState {
    std::string custom_overlay_path;
};

// The background file (control BgPath) and its decoded picture (BGR) before it is
// prepared at the working size; the rest is render::inputs::Background.
struct BackgroundState {
    std::string custom_bg_path;
    cv::Mat custom_bg_image;
};

// Makes every pixel whose blue, green and red are all below `threshold`
// transparent; others keep their alpha. In place, 8-bit BGRA.
void make_dark_pixels_transparent(cv::Mat& bgra, int threshold);

// Logo height after the logo restore. `frames_loaded` tells whether the logo
// file existed and yielded frames; `file_exists` whether the path named a file.
double resolve_logo_height(double saved_h, double logo_w, double aspect, bool file_exists,
                           bool frames_loaded);

// The logo, overlay and background layers: their files, the pictures decoded
// from them, and the loaders that publish the layers to the render inputs.
// Main thread only.
class MediaLayersController {
public:
    explicit MediaLayersController(render::RenderInputs& inputs) : inputs_(inputs) {}

    LogoState logo;
    OverlayState overlay;
    BackgroundState background;

    // Decodes a logo file into the layer's frames (near-black made
    // transparent); a file that fails leaves none, with one console line.
    void _process_logo_file(const std::string& path);
    // Decodes an overlay picture; a failure leaves none, with one console line.
    void _process_overlay_file(const std::string& path);
    // Rebuilds the prepared background from custom_bg_image.
    void _update_processed_bg();

    // Restores of the saved layers during construction.
    void restore_logo();
    void restore_overlay();
    // A background that cannot be restored starts as none, silently.
    void restore_background();

private:
    render::RenderInputs& inputs_;
};

} // namespace lumivane::media
