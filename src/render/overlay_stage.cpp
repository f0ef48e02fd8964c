#include "render/overlay_stage.h"

#include "render/render_context.h"
#include "render/stages.h"
#include "render/video_stages.h"

#include <cmath>

namespace lumivane::render {

namespace {

// Sizes and centres are real numbers in the inputs (the hand placement glides
// them); the compositor draws at their integer parts.
int px(double v) {
    return std::isfinite(v) ? static_cast<int>(v) : 0;
}

} // namespace

void draw_image_layers(cv::Mat& final, const inputs::Overlay& overlay, const inputs::Logo& logo,
                       bool mirrored, double t, ImageLayerCaches& caches) {
    if (overlay.overlay_img) {
        const effects::SpriteDraw d{px(overlay.overlay_pos.x),    px(overlay.overlay_pos.y),
                                    px(overlay.overlay_w),        px(overlay.overlay_h),
                                    overlay.custom_overlay_alpha, mirrored};
        effects::draw_user_overlay(final, overlay.overlay_active, *overlay.overlay_img, d,
                                   caches.overlay);
    }
    if (logo.custom_logo_active && logo.logo_frames) {
        const effects::SpriteDraw d{px(logo.logo_pos.x),     px(logo.logo_pos.y),
                                    px(logo.logo_current_w), px(logo.logo_current_h),
                                    logo.custom_logo_alpha,  mirrored};
        effects::draw_logo(final, *logo.logo_frames, t, d, caches.logo);
    }
}

namespace stages {

Flow video_overlay(Tick& tick, RenderContext& ctx) {
    if (tick.final.empty())
        return Flow::Continue;
    // The video window's layer first: the pictures below are drawn over it.
    video_layer(tick, ctx);
    draw_image_layers(tick.final, *ctx.in.overlay, *ctx.in.logo, ctx.in.finishing->is_mirrored,
                      ctx.now(), ctx.image_layers);
    return Flow::Continue;
}

} // namespace stages
} // namespace lumivane::render
