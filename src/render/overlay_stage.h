#pragma once

#include "effects/sprite_composite.h"
#include "render/render_inputs.h"

#include <opencv2/core.hpp>

// The video and image overlay stage: the video window's layer (when it has a
// frame this tick), then the overlay picture and the logo on every frame.
namespace lumivane::render {

// Scaled copies of the overlay picture and the logo frames between ticks.
// Render thread only.
struct ImageLayerCaches {
    effects::SpriteCache overlay;
    effects::SpriteCache logo;
};

// Draws the overlay picture, then (when the logo is on) the logo frame shown
// at time t, onto `final` in place. Both are held in camera orientation and
// mirrored here when the output is, so they read correctly after the final flip.
void draw_image_layers(cv::Mat& final, const inputs::Overlay& overlay, const inputs::Logo& logo,
                       bool mirrored, double t, ImageLayerCaches& caches);

} // namespace lumivane::render
