#pragma once

#include "media/media_layers.h"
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

// 4, 5 and 11. Logo, overlay and background files: the media layers' own.
using media::BackgroundState;
using media::LogoState;
using media::OverlayState;

// ---- start-up rules --------------------------------------------------------

// Effects switched off at every start, whatever was saved.
const std::vector<render::Effect>& filters_off_at_start();
// The start-up effect switches from the saved switch map (absent or not
// an object: the defaults). Missing default switches are added as off; names
// no effect has are kept; the start-up-off effects are forced off. Values that
// are not true/false read as off, with one console line per name.
render::inputs::EffectSwitches filters_from_settings(const nlohmann::ordered_json& saved_settings);

using media::make_dark_pixels_transparent;
using media::resolve_logo_height;

// Frames of a sprite animation with near-black pixels made transparent. Any
// error ends the loading silently; frames decoded before it stay.
ImageList load_sprite_frames(const std::string& path);

} // namespace lumivane::shell
