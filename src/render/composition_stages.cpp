#include "render/composition_stages.h"

#include "effects/cubic_split.h"
#include "render/countdown.h"
#include "render/render_context.h"
#include "render/render_state.h"
#include "render/stages.h"

namespace lumivane::render {

BackgroundInputs read_background_inputs(const RenderState& st) {
    BackgroundInputs in;
    in.bg_blend = st.bg_blend_val;
    in.bg_bright = st.bg_bright_val;
    in.backimage = st.backimage.load();
    in.custom_bg_active = st.custom_bg_active;
    in.processed_bg = st.processed_bg.load();
    in.custom_bg_alpha = st.custom_bg_alpha;
    if (auto path = st.custom_bg_path.load())
        in.custom_bg_path = *path;
    in.bg_scale_x = st.bg_scale_x;
    in.bg_scale_y = st.bg_scale_y;
    in.bg_pan_x = st.bg_pan_x;
    in.bg_pan_y = st.bg_pan_y;
    in.bg_flip_h = st.bg_flip_h;
    in.bg_additive_bright = st.bg_additive_bright;
    in.live_bg_bright = st.live_bg_bright;
    in.live_bg_contrast = st.live_bg_contrast;
    in.live_bg_sat = st.live_bg_sat;
    in.blur = st.filters["Blur"];
    in.blur_val = st.blur_val;
    in.pixel = st.filters["Pixel"];
    in.pixel_val = st.pixel_val;
    in.palette = st.filters["Palette"];
    in.cubic = st.filters["Cubic"];
    in.reverse_order = st.filters["Reverse Order"];
    in.palette_lut = st.palette_lut.load();
    in.video_window = st.video_window_open;
    in.is_video_bg = st.is_video_bg;
    in.is_video_enabled = st.is_video_enabled;
    return in;
}

SubjectSettings read_subject_settings(const RenderState& st) {
    SubjectSettings s;
    s.blur_subj = st.filters["Blur Subj"];
    s.blur_subj_val = st.blur_subj_val;
    s.palette_subj = st.filters["Palette Subj"];
    if (auto lut = st.palette_subj_lut.load())
        s.palette_subj_lut = *lut;
    s.pixel_subj = st.filters["Pixel Subj"];
    s.pixel_subj_val = st.pixel_subj_val;
    s.reverse_order = st.filters["Reverse Order"];
    s.cubic = st.filters["Cubic"];
    return s;
}

FinishingSettings read_finishing_settings(const RenderState& st) {
    FinishingSettings s;
    s.fullpix = st.filters["Fullpix"];
    s.pixel_all_val = st.pixel_all_val;
    s.vhs = st.filters["VHS"];
    s.vhs_damage = st.vhs_damage;
    s.bypass_all_active = st.bypass_all_active;
    s.is_mirrored = st.is_mirrored;
    s.soft_pan_active = st.soft_pan_active;
    s.is_panning = st.is_panning;
    s.live_hist = st.filters["Live Hist"];
    s.obj_hand_manip_mode = st.obj_hand_manip_mode;
    s.bg_interactive_mode = st.bg_interactive_mode;
    s.overlay_adjust_mode = st.overlay_adjust_mode;
    s.video_adjust_mode = st.video_adjust_mode;
    s.show_fps_plot_flag = st.show_fps_plot_flag;
    s.brb_active = st.brb_active;
    if (auto text = st.brb_display_text.load())
        s.brb_display_text = *text;
    s.brb_text_size = st.brb_text_size;
    if (auto c = st.brb_text_color_bgr.load())
        s.brb_text_color_bgr = cv::Scalar((*c)[0], (*c)[1], (*c)[2]);
    return s;
}

namespace {

SubjectHooks subject_hooks(RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    const RenderState& st = ctx.state;
    SubjectHooks hooks;
    effects::SubjectGradeSettings grade;
    grade.bright = st.body_bright;
    grade.contrast = st.body_contrast;
    grade.gamma = st.body_gamma;
    grade.balance = st.body_balance;
    grade.sat = st.body_sat;
    hooks.creative_layer = [&c, grade](const cv::Mat& img, const cv::Mat& mask) {
        cv::Mat& dst = c.subject_grade_dst[c.subject_grade_turn];
        c.subject_grade_turn ^= 1;
        return c.subject_grade.apply(img, mask, grade, dst);
    };
    const int gap = st.gap_width;
    hooks.cubic_divide = [&c, gap](const cv::Mat& fg, const cv::Mat& alpha) {
        auto r = effects::apply_cubic_divide(fg, alpha, true, gap, fg.cols, fg.rows, c.cubic_fg,
                                             c.cubic_alpha);
        return std::pair<cv::Mat, cv::Mat>(r.fg, r.alpha);
    };
    return hooks;
}

ComposeInputs compose_inputs(const Tick& tick, RenderContext& ctx) {
    ComposeInputs in;
    in.proc_frame = tick.proc_frame;
    in.live_mask = tick.live_mask;
    in.bg_live = tick.bg_live;
    in.bg_frozen = tick.bg_frozen;
    in.flags = &ctx.composition.flags;
    in.hold_background = ctx.composition.hold;
    in.wall_time = ctx.now();
    in.keep_layers = ctx.state.custom_pipeline_flag;
    return in;
}

} // namespace

namespace stages {

Flow snapshot_and_freeze_state(Tick& tick, RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    c.background.ensure_buffers(tick.proc_frame.cols, tick.proc_frame.rows);
    capture_snapshot_if_due(tick, ctx);
    c.flags = freeze_frame_step(ctx.state.freeze, tick.proc_frame, tick.live_mask, ctx.now());
    tick.is_live = c.flags.is_live;
    tick.is_fading_out = c.flags.is_fading_out;
    tick.p = c.flags.p;
    return Flow::Continue;
}

Flow prepare_backgrounds(Tick& tick, RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    BackgroundInputs in = read_background_inputs(ctx.state);
    effects::BackgroundGradeSettings grade{in.live_bg_bright, in.live_bg_contrast, in.live_bg_sat};
    in.color_tune = [&c, grade](const cv::Mat& img) {
        return c.bg_grade.apply(img, grade, c.bg_grade_live_dst);
    };
    in.frozen_color_tune = [&c, grade](const cv::Mat& img) {
        return c.bg_grade.apply(img, grade, c.bg_grade_frozen_dst);
    };
    const auto layers = c.background.prepare(in, tick.proc_frame, c.flags.is_live, c.flags.frozen);
    tick.bg_live = layers.bg_live;
    if (!c.flags.is_live)
        tick.bg_frozen = layers.bg_frozen;
    return Flow::Continue;
}

Flow compose_standard(Tick& tick, RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    c.hold = ctx.state.hold_background;
    c.subject_grade_turn = 0;
    c.composed = ComposeResult{};
    const ComposeInputs in = compose_inputs(tick, ctx);
    const SubjectSettings subject = read_subject_settings(ctx.state);
    c.composed_first = compose_hold_or_live(in, subject, subject_hooks(ctx), c.buffers, c.composed);
    // The frozen and fade-out compositions, and the cubic split, always fill them.
    c.layers_kept = !c.composed_first || (!c.hold && (in.keep_layers || subject.cubic));
    if (c.composed_first) {
        tick.final = c.composed.final;
        if (c.composed.next == AfterCompose::CustomGraph)
            tick.standard_final = c.composed.final;
    }
    return Flow::Continue;
}

Flow compose_frozen_and_fade(Tick& tick, RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    if (c.composed_first)
        return Flow::Continue;
    compose_fade_or_frozen(compose_inputs(tick, ctx), read_subject_settings(ctx.state),
                           subject_hooks(ctx), c.buffers, ctx.state.freeze, c.composed);
    tick.final = c.composed.final;
    if (c.composed.next == AfterCompose::FrozenChain)
        tick.standard_frozen_final = c.composed.final;
    return Flow::Continue;
}

Flow finishing(Tick& tick, RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    const RenderState& st = ctx.state;
    FinishingHooks hooks;
    effects::HistogramParams hist;
    hist.h = tick.final.rows;
    hist.zoom = st.hist_zoom_val;
    hist.use_log = st.hist_log_mode;
    hooks.draw_live_histogram = [&c, hist](cv::Mat& frame) {
        effects::draw_live_histogram(frame, hist, c.histogram);
    };
    const double fps = st.current_fps;
    hooks.draw_fps_plot = [&c, fps](cv::Mat& frame) { c.fps_plot.draw(frame, fps); };
    tick.final = finish_frame(tick.final, tick.cam_raw, read_finishing_settings(st), hooks);
    return Flow::Continue;
}

} // namespace stages
} // namespace lumivane::render
