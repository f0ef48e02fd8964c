#pragma once

#include "effects/sprite_composite.h"

#include <opencv2/core.hpp>

#include <vector>

// Animated sprites that follow a hand: the palm sprite that drops onto an open
// palm, and the user's GIF centred on a point. Frames are 8-bit BGRA.
namespace lumivane::effects {

// Where the palm sprite lies at drop progress p (0..1) for a palm at (cx, cy)
// of width hand_w: an ease-out cubic from a 2 px dot 150 px above the palm to
// max(50, 1.5 × hand_w) standing on it.
struct DropPlacement {
    double ease_p;
    int size;
    int y_offset;
    int x1, y1, x2, y2;
};
DropPlacement chicken_placement(int cx, int cy, double hand_w, double p);

// Draws frame ⌊20 t⌋ of `frames` at the drop placement, only when it lies
// wholly inside the frame. Returns false when nothing was drawn.
bool draw_chicken(cv::Mat& frame, const std::vector<cv::Mat>& frames, int cx, int cy, double hand_w,
                  double p, double t);

// Draws frame ⌊20 t⌋ of `frames` scaled to lw x lh (mirrored first when
// `mirrored`), centred on (cx, cy) and clipped to the frame.
bool draw_custom_gif(cv::Mat& frame, const std::vector<cv::Mat>& frames, int cx, int cy, int lw,
                     int lh, bool mirrored, double t, SpriteCache& cache);

} // namespace lumivane::effects
