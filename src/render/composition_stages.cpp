/*
 * Runs one tick's composition as a chain of stages over a shared CompositionContext. The freeze
 * step decides the mode flags, the backgrounds are prepared for that mode, and then one of two
 * compose stages produces the frame before finishing draws over it. Flags are written first and
 * read by the later stages, so the order matters. The first compose stage records whether it
 * produced the frame, and the second does nothing if it did. The helpers turn the tick's settings
 * into callbacks and plain inputs for the composition code.
 */
#include "render/composition_stages.h"

#include "effects/cubic_split.h"
#include "render/countdown.h"
#include "render/custom_graph.h"
#include "render/render_context.h"
#include "render/render_state.h"
#include "render/stages.h"

namespace lumivane::render {

BackgroundInputs read_background_inputs(const TickInputs& t, const RenderState& st) {
    BackgroundInputs in;
    in.bg = *t.background;
    in.filters = *t.filters;
    in.backimage = st.backimage.load();
    return in;
}

// Grades a one-row image whose column v holds the grey value v, so column v of the result is the
// output for input v: if column 100 comes out as 120, the table maps 100 to 120. This works only
// while each channel's output depends on that channel alone.
cv::Mat subject_grade_table(effects::SubjectGrade& grade, const effects::SubjectGradeSettings& s,
                            cv::Mat& dst) {
    // Without a change of saturation the grade is its tone table alone.
    if (s.sat != 1.0)
        return {};
    static const cv::Mat ramp = [] {
        cv::Mat m(1, 256, CV_8UC3);
        for (int v = 0; v < 256; ++v)
            m.at<cv::Vec3b>(v) = cv::Vec3b::all(static_cast<uchar>(v));
        return m;
    }();
    const cv::Mat table = grade.apply(ramp, cv::Mat(), s, dst);
    // Unchanged data means the grade handed the ramp itself back, which is the neutral case.
    // Otherwise the clone detaches the table from `dst`, which the next call may overwrite.
    return table.data == ramp.data ? cv::Mat() : table.clone();
}

bool graph_reads_layers(const scripting::Pipeline& p) {
    for (const auto& [tag, origin] : graph_origins(p))
        if (origin == "AI_BG" || origin == "AI_SUB")
            return true;
    return false;
}

namespace {

// The callbacks capture the settings by value but the context by reference, so they must not
// outlive it.
SubjectHooks subject_hooks(RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    const inputs::SubjectGrade& st = *ctx.in.subject;
    SubjectHooks hooks;
    effects::SubjectGradeSettings grade;
    grade.bright = st.body_bright;
    grade.contrast = st.body_contrast;
    grade.gamma = st.body_gamma;
    grade.balance = st.body_balance;
    grade.sat = st.body_sat;
    hooks.creative_layer = [&c, grade](const cv::Mat& img, const cv::Mat& mask) {
        // The two destinations alternate: calls use 0, 1, 0 and so on. A first graded subject
        // therefore survives a second call, but a third would overwrite it.
        cv::Mat& dst = c.subject_grade_dst[c.subject_grade_turn];
        c.subject_grade_turn ^= 1;
        return c.subject_grade.apply(img, mask, grade, dst);
    };
    hooks.creative_table = [&c, grade]() {
        return subject_grade_table(c.subject_grade, grade, c.subject_grade_table);
    };
    const int gap = st.gap_width;
    hooks.cubic_divide = [&c, gap](const cv::Mat& fg, const cv::Mat& alpha) {
        auto r = effects::apply_cubic_divide(fg, alpha, true, gap, fg.cols, fg.rows, c.cubic_fg,
                                             c.cubic_alpha);
        return std::pair<cv::Mat, cv::Mat>(r.fg, r.alpha);
    };
    return hooks;
}

bool layers_read(const RenderContext& ctx) {
    if (!ctx.in.composition || !ctx.in.composition->custom_pipeline_flag ||
        !ctx.in.custom_filters || !ctx.in.custom_filters->pipeline)
        return false;
    return graph_reads_layers(*ctx.in.custom_filters->pipeline);
}

// The images are cv::Mat headers sharing the tick's pixels, and `flags` points into the context,
// so the result is valid only while both live and after the freeze step has filled the flags.
ComposeInputs compose_inputs(const Tick& tick, RenderContext& ctx) {
    ComposeInputs in;
    in.proc_frame = tick.proc_frame;
    in.live_mask = tick.live_mask;
    in.bg_live = tick.bg_live;
    in.bg_frozen = tick.bg_frozen;
    in.flags = &ctx.composition.flags;
    in.hold_background = ctx.composition.hold;
    in.wall_time = ctx.now();
    in.keep_layers = layers_read(ctx);
    return in;
}

} // namespace

namespace stages {

Flow snapshot_and_freeze_state(Tick& tick, RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    c.background.ensure_buffers(tick.proc_frame.cols, tick.proc_frame.rows);
    // Runs before the backgrounds are prepared, because that stage loads the stored image and so
    // sees a snapshot taken in this very tick.
    capture_snapshot_if_due(tick, ctx);
    c.flags = freeze_frame_step(ctx.state.freeze, tick.proc_frame, tick.live_mask, ctx.now());
    tick.is_live = c.flags.is_live;
    tick.is_fading_out = c.flags.is_fading_out;
    tick.p = c.flags.p;
    return Flow::Continue;
}

Flow prepare_backgrounds(Tick& tick, RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    BackgroundInputs in = read_background_inputs(ctx.in, ctx.state);
    effects::BackgroundGradeSettings grade{in.bg.live_bg_bright, in.bg.live_bg_contrast,
                                           in.bg.live_bg_sat};
    in.color_tune = [&c, grade](const cv::Mat& img) {
        return c.bg_grade.apply(img, grade, c.bg_grade_live_dst);
    };
    // Live and frozen backgrounds are graded into separate destinations, since both can be in use
    // in the same tick and one must not overwrite the other.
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
    c.hold = ctx.in.composition->hold_background;
    // Restarts the alternation for both compose stages; the second one relies on this reset and
    // doesn't repeat it.
    c.subject_grade_turn = 0;
    // Drops the previous tick's image and `next` value, so that neither can leak into this tick
    // when the first half composes nothing.
    c.composed = ComposeResult{};
    const ComposeInputs in = compose_inputs(tick, ctx);
    const SubjectSettings subject{*ctx.in.subject, *ctx.in.filters};
    // A false result leaves `tick.final` alone and hands the tick to compose_frozen_and_fade.
    c.composed_first = compose_hold_or_live(in, subject, subject_hooks(ctx), c.buffers, c.composed);
    // The cubic split fills them on its way.
    c.layers_kept =
        c.composed_first && !c.hold && (in.keep_layers || ctx.in.filters->on(Effect::Cubic));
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
    // Advances the flow counters in the freeze state, so a second run in the same tick would move
    // the animation twice.
    compose_fade_or_frozen(compose_inputs(tick, ctx), {*ctx.in.subject, *ctx.in.filters},
                           subject_hooks(ctx), c.buffers, ctx.state.freeze, c.composed);
    tick.final = c.composed.final;
    if (c.composed.next == AfterCompose::FrozenChain)
        tick.standard_frozen_final = c.composed.final;
    return Flow::Continue;
}

Flow finishing(Tick& tick, RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    FinishingHooks hooks;
    effects::HistogramParams hist;
    // The panel height comes from the composed frame, so it has to be read before `tick.final` is
    // moved into finish_frame below.
    hist.h = tick.final.rows;
    hist.zoom = ctx.in.finishing->hist_zoom_val;
    hist.use_log = ctx.in.finishing->hist_log_mode;
    hooks.draw_live_histogram = [&c, hist](cv::Mat& frame) {
        effects::draw_live_histogram(frame, hist, c.histogram);
    };
    const double fps = ctx.state.current_fps;
    hooks.draw_fps_plot = [&c, fps](cv::Mat& frame) { c.fps_plot.draw(frame, fps); };
    tick.final = finish_frame(std::move(tick.final), tick.cam_raw,
                              {*ctx.in.finishing, *ctx.in.filters, *ctx.in.zoom, *ctx.in.modes},
                              hooks, &c.finish_spare);
    return Flow::Continue;
}

} // namespace stages
} // namespace lumivane::render
