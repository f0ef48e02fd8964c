// Stage 13: the glow over both irises (Effect::EyeColor), then the pixelated face
// (Effect::FaceBlur), from the tracked eyes and face box.
#include "render/face_stage.h"
#include "render/stages.h"

namespace lumivane::render {

namespace stages {

// Without tracking or a frame the stage leaves the eased values alone, so easing later goes on
// from the last position.
Flow eye_colour_and_face_blur(Tick& tick, RenderContext& ctx) {
    auto& f = ctx.face;
    const auto* t = ctx.in.tracking.get();
    if (!t || tick.final.empty())
        return Flow::Continue;
    if (ctx.in.filters->on(Effect::EyeColor) && t->eyes) {
        const auto& e = *t->eyes;
        // The order is right x, right y, left x, left y, glow size, and the indices 0 to 4 below
        // rely on it. The optional is dereferenced right after, so ease_eyes must leave it filled.
        effects::ease_eyes(f.smooth_eyes,
                           {double(e.right_eye.x), double(e.right_eye.y), double(e.left_eye.x),
                            double(e.left_eye.y), double(e.glow_size)});
        const auto& s = *f.smooth_eyes;
        const auto& look = *ctx.in.eye_colour;
        // The radius follows the eased glow size: 20 at a scale of 1.5 gives 30 for both eyes.
        const double radius = s[4] * look.eye_color_scale;
        const auto& c = look.eye_color_bgr;
        const cv::Scalar bgr(c[0], c[1], c[2]);
        effects::draw_fast_eye(tick.final, int(s[0]), int(s[1]), radius, bgr, look.eye_color_alpha);
        effects::draw_fast_eye(tick.final, int(s[2]), int(s[3]), radius, bgr, look.eye_color_alpha);
    }
    // Runs after the glow, so a glow inside the region is pixelated with the face.
    if (ctx.in.filters->on(Effect::FaceBlur) && t->face_box) {
        const auto& b = *t->face_box;
        effects::ease_face_box(f.smooth_face_box,
                               {double(b.x1), double(b.y1), double(b.x2), double(b.y2)});
        const auto& blur = *ctx.in.face_blur;
        const cv::Rect region =
            effects::face_blur_region(*f.smooth_face_box, blur.face_blur_scale, tick.final.size());
        effects::pixelate_face(tick.final, region, blur.face_blur_res, f.blur);
    }
    return Flow::Continue;
}

} // namespace stages

} // namespace lumivane::render
