// Stages 10 to 12: the tick's copy of the hands, held keys and finger pan;
// hand placement of overlay and logo; the gesture effects with the custom GIF.
#include "render/gesture_stages.h"

#include "effects/fingertip_effects.h"
#include "effects/gesture_sprites.h"
#include "effects/layer_size.h"
#include "effects/lightning.h"
#include "platform/key_state.h"
#include "render/render_context.h"
#include "render/stages.h"

#include <algorithm>
#include <cmath>

namespace lumivane::render {

namespace {

// Drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2, where a floor would give -3.
int trunc_int(double v) {
    return static_cast<int>(std::trunc(v));
}

cv::Point whole(const cv::Point2d& p) {
    return {trunc_int(p.x), trunc_int(p.y)};
}

// The drawings' test of the live lists: nothing is drawn while no pointing
// finger and no open hand is tracked.
bool hands_tracked(const RenderContext& ctx) {
    // Reads the newest published result, not the tick's filtered copy in ctx.gestures. An effect
    // chosen from this tick's fingers is therefore skipped if the hands have gone by the time it
    // is drawn.
    const auto t = ctx.state.inputs.tracking.load();
    return !t->pointers.empty() || !t->fingers.empty();
}

// Passes each drawing on to the effects functions, adding the sprites, clock, mirror flag and
// random source from the context. It keeps a reference to the context, so it must not outlive it.
class BuiltinGestureEffects final : public GestureEffects {
public:
    explicit BuiltinGestureEffects(RenderContext& ctx) : ctx_(ctx) {}

    void draw_chicken(cv::Mat& frame, const tracking::Palm& palm, double p) override {
        if (!hands_tracked(ctx_))
            return;
        effects::draw_chicken(frame, *ctx_.in.sprites->chicken_frames, palm.x, palm.y, palm.width,
                              p, ctx_.now());
    }
    void draw_custom_gif(cv::Mat& frame, int cx, int cy) override {
        if (!hands_tracked(ctx_))
            return;
        // The position comes from the caller, but frames and size come from this one load, so they
        // belong together. Holding the pointer keeps the group alive while it is drawn.
        const auto gif = ctx_.state.inputs.custom_gif.load();
        effects::draw_custom_gif(frame, *gif->custom_gif_frames, cx, cy, gif->custom_gif_size.width,
                                 gif->custom_gif_size.height, ctx_.in.finishing->is_mirrored,
                                 ctx_.now(), ctx_.gestures.gif_cache);
    }
    void draw_lightning_network(cv::Mat& frame, const PointPairs& pairs) override {
        if (!hands_tracked(ctx_))
            return;
        effects::draw_lightning_network(frame, pairs, random());
    }
    // Unlike the other drawings this one has no hands_tracked test: without a pointer it still
    // calls the arrow with no tip, so the pin and clear triggers reach it when no finger is shown.
    void draw_finger_arrow(cv::Mat& frame, const std::vector<tracking::Pointer>& p) override {
        std::optional<cv::Point> tip;
        if (!p.empty())
            tip = cv::Point(p.front().x, p.front().y);
        ctx_.gestures.arrow.draw(frame, tip,
                                 {ctx_.state.trigger_arrow_pin, ctx_.state.trigger_arrow_clear},
                                 ctx_.in.finishing->is_mirrored);
    }
    void draw_flame(cv::Mat& frame, int x, int y) override {
        if (!hands_tracked(ctx_))
            return;
        effects::draw_flame(frame, *ctx_.in.sprites->flame_frames, x, y, ctx_.now(), random());
    }
    void draw_finger_star(cv::Mat& frame, int x, int y) override {
        if (!hands_tracked(ctx_))
            return;
        effects::draw_finger_star(frame, x, y, ctx_.now(), random());
    }

private:
    effects::UniformSource& random() { return effects::default_uniform_source(); }
    RenderContext& ctx_;
};

// Chosen on first use and then kept in ctx.gestures; effects supplied by the services win over the
// built-in ones. Replacing the service later has no effect while the kept object is there.
GestureEffects& effects_of(RenderContext& ctx) {
    auto& g = ctx.gestures;
    if (!g.effects)
        g.effects = ctx.services.gesture_effects
                        ? ctx.services.gesture_effects
                        : std::shared_ptr<GestureEffects>(builtin_gesture_effects(ctx));
    return *g.effects;
}

// "r" or "c" resets the soft zoom and pan; "p" toggles the frame-rate plot
// once per press. Only while the program is in front and nobody types.
void poll_keys(RenderContext& ctx) {
    auto& g = ctx.gestures;
    const Services& s = ctx.services;
    try {
        // A missing focus query counts as not in front, so no keys are read, while a missing
        // typing query counts as nobody typing.
        const bool is_focused = s.window_in_front && s.window_in_front();
        const bool is_typing = s.text_input_focused && s.text_input_focused();
        platform::KeyState* keys = s.key_state.get();
        if (!is_focused || is_typing || !keys) {
            // Forgets the held "p": if it is still down when the keys are read again, it counts as
            // a new press.
            g.p_pressed = false;
            return;
        }
        // No latch here, unlike for "p": the reset repeats on every tick while either key is held.
        if (keys->is_down('r') || keys->is_down('c')) {
            const cv::Size size = ctx.in.sizes->work;
            ctx.state.inputs.zoom.update([&](inputs::ZoomPan& z) {
                z.pan = {size.width / 2, size.height / 2};
                z.soft_zoom_val = 1.0;
            });
            if (s.show_zoom_reset)
                ctx.post(s.show_zoom_reset);
        }
        if (keys->is_down('p')) {
            if (!g.p_pressed) {
                g.p_pressed = true;
                if (s.toggle_fps_plot)
                    ctx.post(s.toggle_fps_plot);
            }
        } else {
            g.p_pressed = false;
        }
    } catch (...) {
        // A failing focus or key query costs this frame's keys, nothing more.
    }
}

// Runs the pan step once on a loaded copy to see whether anything changes, and publishes only
// then. Inside the update the step runs again on the group handed in, so the result builds on that
// group's pan and not on the earlier copy.
void pan_by_finger(RenderContext& ctx) {
    const auto& pointers = ctx.gestures.pointers;
    std::optional<cv::Point> finger;
    if (!pointers.empty())
        finger = cv::Point(pointers.front().x, pointers.front().y);
    const cv::Size size = ctx.in.sizes->work;
    auto step = [&](const inputs::ZoomPan& z) {
        return finger_pan({z.pan, z.is_panning}, z.soft_pan_active, finger, size);
    };
    const auto now = ctx.state.inputs.zoom.load();
    const PanState next = step(*now);
    if (next.pan == now->pan && next.is_panning == now->is_panning)
        return; // nothing moves: no publish
    ctx.state.inputs.zoom.update([&](inputs::ZoomPan& z) {
        const PanState s = step(z);
        z.pan = s.pan;
        z.is_panning = s.is_panning;
    });
}

// Publishes a layer's new placement only when it changed, and brings this
// tick's copy up to date so the layer's drawing later in the tick uses it.
template <typename Group, typename Get, typename Set>
void move_layer(Published<Group>& group, std::shared_ptr<const Group>& taken, HandLayer layer,
                const tracking::Pointer& finger, cv::Size size, Get get, Set set) {
    const auto now = group.load();
    const auto [cur, aspect] = get(*now);
    if (place_by_hand(layer, cur, finger, aspect, size) == cur) {
        // Even with no move the tick takes the group just read, so the drawing uses the same
        // values this decision was based on.
        taken = now;
        return;
    }
    // Placement is worked out again from the group being updated, so size and position continue
    // from its values and not from those read above.
    group.update([&](Group& g) {
        const auto [c, a] = get(g);
        set(g, place_by_hand(layer, c, finger, a, size));
    });
    taken = group.load();
}

// Moves the GIF with the first pointer, if there is one, and then draws it. Without a pointer it
// keeps its last place and is still handed to the drawing.
void custom_gif_step(Tick& tick, RenderContext& ctx, GestureEffects& fx) {
    auto& gifs = ctx.state.inputs.custom_gif;
    auto gif = gifs.load();
    if (!gif->custom_gif_active || gif->custom_gif_frames->empty())
        return;
    const auto& pointers = ctx.gestures.pointers;
    auto get = [](const inputs::CustomGif& g) {
        return std::pair{LayerPlacement{g.custom_gif_size.width, g.custom_gif_size.height,
                                        whole(g.custom_gif_pos)},
                         g.custom_gif_aspect};
    };
    auto set = [](inputs::CustomGif& g, const LayerPlacement& p) {
        g.custom_gif_size = {p.w, p.h};
        g.custom_gif_pos = cv::Point2d(p.pos);
    };
    if (!pointers.empty())
        move_layer(gifs, ctx.in.custom_gif, HandLayer::CustomGif, pointers.front(),
                   ctx.in.sizes->work, get, set);
    // Loaded again because move_layer may just have published a new size and position; the older
    // pointer would draw the GIF one step behind the finger.
    gif = gifs.load();
    // Width 0 means the GIF has not been placed yet, so it stays hidden until a pointer first sets
    // its size.
    if (gif->custom_gif_size.width > 0) {
        const cv::Point c = whole(gif->custom_gif_pos);
        fx.draw_custom_gif(tick.final, c.x, c.y);
    }
}

} // namespace

std::unique_ptr<GestureEffects> builtin_gesture_effects(RenderContext& ctx) {
    return std::make_unique<BuiltinGestureEffects>(ctx);
}

// Drops pointers strictly inside the face box and keeps the rest in order. With a box from (100,
// 50) to (300, 250), a tip at (200, 100) goes, while one at (100, 100) lies on the edge and stays.
std::vector<tracking::Pointer> outside_face_box(const std::vector<tracking::Pointer>& raw,
                                                const std::optional<tracking::FaceBox>& box) {
    std::vector<tracking::Pointer> out;
    out.reserve(raw.size());
    const bool has_box = box && (box->x1 != box->x2 || box->y1 != box->y2);
    for (const tracking::Pointer& p : raw) {
        if (has_box && box->x1 < p.x && p.x < box->x2 && box->y1 < p.y && p.y < box->y2)
            continue;
        out.push_back(p);
    }
    return out;
}

// The finger works like a joystick around the frame centre. It must first come within 30 pixels of
// the centre, which only starts the pan; from the next call on, its offset from the centre moves
// the view.
PanState finger_pan(PanState s, bool pan_mode, std::optional<cv::Point> finger, cv::Size frame) {
    if (pan_mode && finger) {
        const int cx = frame.width / 2, cy = frame.height / 2;
        if (!s.is_panning) {
            if (std::hypot(finger->x - cx, finger->y - cy) < 30)
                s.is_panning = true;
        } else {
            // The target lies a tenth of the offset away and the pan goes 40% of the way there.
            // With pan.x 640 and the finger 200 pixels right of centre, the target is 660 and the
            // new pan 384 + 264 = 648.
            const int target_x = s.pan.x + trunc_int((finger->x - cx) * 0.1);
            const int target_y = s.pan.y + trunc_int((finger->y - cy) * 0.1);
            s.pan.x = trunc_int(s.pan.x * (1 - 0.4) + target_x * 0.4);
            s.pan.y = trunc_int(s.pan.y * (1 - 0.4) + target_y * 0.4);
            s.pan.x = std::max(0, std::min(frame.width, s.pan.x));
            s.pan.y = std::max(0, std::min(frame.height, s.pan.y));
        }
    }
    // Losing the finger ends the pan, so a returning finger has to pass through the centre again.
    // Turning pan mode off with the finger still in view leaves the flag as it was.
    if (!finger)
        s.is_panning = false;
    return s;
}

// Turns the pinch into a target size, limits it, then either jumps to it (first placement) or
// eases size and position toward it. It has no side effects, which lets move_layer call it once to
// compare and again to publish.
LayerPlacement place_by_hand(HandLayer layer, LayerPlacement cur, const tracking::Pointer& finger,
                             double aspect, cv::Size frame) {
    int target_w = 0, target_h = 0;
    double alpha = 0.12;
    bool snap = false;
    if (layer == HandLayer::Overlay) {
        target_w = std::max(50, trunc_int(finger.pinch * 3.0));
        // For the overlay, aspect is width over height, so the height is a division. The logo and
        // the GIF use height over width and multiply instead; mixing the two would distort the
        // layer.
        target_h = std::max(50, trunc_int(target_w / aspect));
        const cv::Size s = effects::clamp_overlay_size(target_w, target_h, frame, aspect);
        target_w = s.width;
        target_h = s.height;
        snap = cur.w == 0;
    } else {
        target_w =
            std::max(15, std::min(trunc_int(frame.width * 1.2), trunc_int(finger.pinch * 2.8)));
        target_h = std::max(1, trunc_int(target_w * aspect));
        // Width was capped at 1.2 frame widths, but a tall picture can still exceed the height
        // cap. In a 1280x720 frame with pinch 400 and aspect 1.0, the width 1120 gives height
        // 1120, which is cut to 864, and the width follows to 864.
        if (target_h > trunc_int(frame.height * 1.2)) {
            target_h = trunc_int(frame.height * 1.2);
            target_w = std::max(1, trunc_int(target_h / aspect));
        }
        if (layer == HandLayer::Logo) {
            snap = cur.w <= 0;
        } else {
            alpha = 0.15;
            snap = cur.w == 0;
        }
    }
    // With no size yet there is nothing to ease from, so the layer appears at full target size on
    // the fingertip.
    if (snap)
        return {target_w, target_h, {finger.x, finger.y}};
    // Each call covers a fixed share of the gap: at 0.12, width 100 with target 200 becomes 112.
    // Truncation ends growth a little early: target 108 gives 100.96, again 100, and move_layer
    // then sees no change and stops publishing.
    return {trunc_int(cur.w + alpha * (target_w - cur.w)),
            trunc_int(cur.h + alpha * (target_h - cur.h)),
            {trunc_int(cur.pos.x + alpha * (finger.x - cur.pos.x)),
             trunc_int(cur.pos.y + alpha * (finger.y - cur.pos.y))}};
}

namespace stages {

// Fills ctx.gestures for the later stages, so it has to run before them. Only the pointers are
// filtered by the face box; fingers and palms are taken as tracked. Keys come before the finger
// pan, so a pan in the same tick starts from the reset position.
Flow tracking_and_pan(Tick&, RenderContext& ctx) {
    auto& g = ctx.gestures;
    const auto tracked = ctx.state.inputs.tracking.load(); // one published result
    g.pointers = outside_face_box(tracked->pointers, tracked->face_box);
    g.all_fingers = tracked->fingers;
    g.flat_palms = tracked->palms;
    poll_keys(ctx);
    pan_by_finger(ctx);
    return Flow::Continue;
}

// Only the first pointer places layers, and with both adjust modes on it moves overlay and logo
// together. Without a pointer both stay where they are.
Flow hand_placement(Tick&, RenderContext& ctx) {
    const auto& pointers = ctx.gestures.pointers;
    if (pointers.empty())
        return Flow::Continue;
    const tracking::Pointer& finger = pointers.front();
    const cv::Size size = ctx.in.sizes->work;
    const auto& modes = *ctx.in.modes;
    if (ctx.in.overlay->overlay_active && modes.overlay_adjust_mode)
        move_layer(
            ctx.state.inputs.overlay, ctx.in.overlay, HandLayer::Overlay, finger, size,
            [](const inputs::Overlay& o) {
                return std::pair{LayerPlacement{trunc_int(o.overlay_w), trunc_int(o.overlay_h),
                                                whole(o.overlay_pos)},
                                 o.overlay_aspect};
            },
            [](inputs::Overlay& o, const LayerPlacement& p) {
                o.overlay_w = p.w;
                o.overlay_h = p.h;
                o.overlay_pos = cv::Point2d(p.pos);
            });
    if (ctx.in.logo->custom_logo_active && modes.logo_adjust_mode)
        move_layer(
            ctx.state.inputs.logo, ctx.in.logo, HandLayer::Logo, finger, size,
            [](const inputs::Logo& l) {
                return std::pair{LayerPlacement{trunc_int(l.logo_current_w),
                                                trunc_int(l.logo_current_h), whole(l.logo_pos)},
                                 l.logo_aspect_ratio};
            },
            [](inputs::Logo& l, const LayerPlacement& p) {
                l.logo_current_w = p.w;
                l.logo_current_h = p.h;
                l.logo_pos = cv::Point2d(p.pos);
            });
    return Flow::Continue;
}

// The palm effect and the custom GIF are drawn independently of the rest. After them one branch
// runs: lightning between two hands, else lightning between two pointers, else the arrow, flames
// and stars.
Flow gesture_effects(Tick& tick, RenderContext& ctx) {
    auto& g = ctx.gestures;
    GestureEffects& fx = effects_of(ctx);
    const auto& filters = *ctx.in.filters;

    if (filters.on(Effect::Chicken) && !g.flat_palms.empty()) {
        // Zero marks an effect that is not running. The start time is set when a palm appears and
        // cleared when it goes, so p climbs from 0 to 1 over 1.5 seconds each time; 0.6 seconds
        // in, it is 0.4.
        if (g.chicken_start == 0)
            g.chicken_start = ctx.now();
        const double p = std::min(1.0, (ctx.now() - g.chicken_start) / 1.5);
        fx.draw_chicken(tick.final, g.flat_palms.front(), p);
    } else {
        g.chicken_start = 0;
    }

    custom_gif_step(tick, ctx, fx);

    if (filters.on(Effect::Zap2H) && g.all_fingers.size() >= 2) {
        PointPairs pairs;
        // Joins equal positions of the first two hands, giving five bolts; each hand must hold at
        // least five points.
        for (std::size_t i = 0; i < 5; ++i)
            pairs.emplace_back(g.all_fingers[0][i], g.all_fingers[1][i]);
        fx.draw_lightning_network(tick.final, pairs);
    } else if (filters.on(Effect::Zap2F) && g.pointers.size() >= 2) {
        fx.draw_lightning_network(tick.final, {{cv::Point(g.pointers[0].x, g.pointers[0].y),
                                                cv::Point(g.pointers[1].x, g.pointers[1].y)}});
    } else {
        const auto& modes = *ctx.in.modes;
        // While a finger is placing a layer, it gets no arrow, flame or star. The lightning
        // branches above do not look at this.
        const bool adjusting = (ctx.in.overlay->overlay_active && modes.overlay_adjust_mode) ||
                               (ctx.in.logo->custom_logo_active && modes.logo_adjust_mode);
        if (filters.on(Effect::Pointer) && !adjusting)
            fx.draw_finger_arrow(tick.final, g.pointers);
        if (!adjusting) {
            // A fingertip gets a flame or, with the flame off, a star.
            const bool flame = filters.on(Effect::Flame), star = filters.on(Effect::Star);
            for (const tracking::Pointer& tip : g.pointers) {
                if (flame)
                    fx.draw_flame(tick.final, tip.x, tip.y);
                else if (star)
                    fx.draw_finger_star(tick.final, tip.x, tip.y);
            }
        }
    }
    return Flow::Continue;
}

} // namespace stages

} // namespace lumivane::render
