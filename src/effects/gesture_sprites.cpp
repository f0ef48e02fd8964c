/*
 * Places hand-following animation frames and passes them to the sprite blending functions. The
 * palm sprite is sized here and skipped if it would cross the frame edge; the GIF leaves scaling,
 * mirroring and clipping to draw_sprite and its cache.
 */
#include "effects/gesture_sprites.h"

#include "effects/fingertip_effects.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace lumivane::effects {

DropPlacement chicken_placement(int cx, int cy, double hand_w, double p) {
    DropPlacement d{};
    // With p = 0.5 and hand_w = 100, ease_p is 0.875, the size 131 and the offset 18 px. At p = 1
    // the offset is 0 and the lower edge rests on cy.
    d.ease_p = 1.0 - (1.0 - p) * (1.0 - p) * (1.0 - p);
    const int target_size = std::max(50, static_cast<int>(hand_w * 1.5));
    // At p = 0 the product is 0, and the floor of 2 keeps a size that resize accepts.
    d.size = std::max(2, static_cast<int>(target_size * d.ease_p));
    d.y_offset = static_cast<int>(150 * (1.0 - d.ease_p));
    d.x1 = cx - d.size / 2; // size is positive: / floors
    d.y2 = cy - d.y_offset;
    d.x2 = d.x1 + d.size;
    d.y1 = d.y2 - d.size;
    return d;
}

bool draw_chicken(cv::Mat& frame, const std::vector<cv::Mat>& frames, int cx, int cy, double hand_w,
                  double p, double t) {
    if (frames.empty())
        return false;
    const DropPlacement d = chicken_placement(cx, cy, hand_w, p);
    if (d.x1 < 0 || d.x2 > frame.cols || d.y1 < 0 || d.y2 > frame.rows)
        return false; // never clipped
    cv::Mat res;
    try {
        cv::resize(frames[animation_index(t, 20.0, frames.size())], res, {d.size, d.size}, 0, 0,
                   cv::INTER_AREA);
    } catch (const cv::Exception&) {
        return false;
    }
    if (res.type() != CV_8UC4)
        return false;
    blend_sprite(frame, res, d.x1, d.y1, 1.0);
    return true;
}

bool draw_custom_gif(cv::Mat& frame, const std::vector<cv::Mat>& frames, int cx, int cy, int lw,
                     int lh, bool mirrored, double t, SpriteCache& cache) {
    if (frames.empty() || lw <= 0 || lh <= 0)
        return false;
    const cv::Mat& chosen = frames[animation_index(t, 20.0, frames.size())];
    return draw_sprite(frame, chosen, SpriteDraw{cx, cy, lw, lh, 1.0, mirrored}, cache);
}

} // namespace lumivane::effects
