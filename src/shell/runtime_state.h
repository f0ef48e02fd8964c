#pragma once

#include "render/render_inputs.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

// The main window's own runtime state: what only the main thread uses (file
// paths, decoded pictures before their preparation) and the camera's matting
// size. Everything the render thread reads is in render::RenderInputs.
namespace lumivane::shell {

using ImageList = render::ImageList;

// 1. Matting size.
struct MattingSize {
    std::atomic<bool> performance_mode{true};
    std::atomic<int> ai_w{1280}, ai_h{720};
};

// 4. Logo file ("Logo_Path"); the layer itself is render::inputs::Logo.
struct LogoState {
    std::string custom_logo_path;
};

// 5. Overlay file ("Overlay_Path"); the layer itself is render::inputs::Overlay.
struct OverlayState {
    std::string custom_overlay_path;
};

// 11. Background file ("BG_Path") and its decoded picture (BGR) before it is
// prepared at the working size; the rest is render::inputs::Background.
struct BackgroundState {
    std::string custom_bg_path;
    cv::Mat custom_bg_image;
};

// ---- start-up rules --------------------------------------------------------

// Keys switched off at every start, whatever was saved.
const std::vector<std::string>& filters_off_at_start();
// The start-up effect switches from the saved switch map (absent or not
// an object: the defaults). Missing default keys are added as off; extra saved
// keys are kept; the start-up-off keys are forced off. Values that are not
// true/false read as off, with one console line per key.
std::vector<std::pair<std::string, bool>>
filters_from_settings(const nlohmann::ordered_json& saved_settings);

// Logo height after the logo restore. `frames_loaded` tells whether the logo
// file existed and yielded frames; `file_exists` whether the path named a file.
double resolve_logo_height(double saved_h, double logo_w, double aspect, bool file_exists,
                           bool frames_loaded);

// Makes every pixel whose blue, green and red are all below `threshold`
// transparent; others keep their alpha. In place, 8-bit BGRA.
void make_dark_pixels_transparent(cv::Mat& bgra, int threshold);

// Frames of a sprite animation with near-black pixels made transparent. Any
// error ends the loading silently; frames decoded before it stay.
ImageList load_sprite_frames(const std::string& path);

} // namespace lumivane::shell
