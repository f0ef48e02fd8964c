// The custom filter stages: the live graph and the frozen-mode chain.
#include "common/console.h"
#include "render/custom_graph.h"
#include "render/render_context.h"
#include "render/stages.h"

#include <exception>

namespace lumivane::render::stages {

namespace {

// Gathers what a script may read about the tick: the live mask, the tracked hands and eyes, and
// the mirror state. Without tracking both hands and eyes stay empty, and eyes can also be absent
// while hands are present.
scripting::ScriptFrame script_frame(const Tick& tick, const RenderContext& ctx) {
    scripting::ScriptFrame f;
    f.mask = tick.live_mask;
    if (const auto& t = ctx.in.tracking) {
        for (const auto& p : t->pointers)
            f.hands.push_back({double(p.x), double(p.y), p.pinch});
        // The right eye comes first, then the left one, and that order decides which point becomes
        // which field.
        if (t->eyes)
            f.eyes = scripting::ScriptFrame::Eyes{cv::Point2d(t->eyes->right_eye),
                                                  cv::Point2d(t->eyes->left_eye),
                                                  double(t->eyes->glow_size)};
    }
    // Without finishing settings the picture counts as mirrored.
    f.mirrored = ctx.in.finishing ? ctx.in.finishing->is_mirrored : true;
    return f;
}

// A failing filter switches the custom filters off (the panel's switch with
// them) and opens the crash window; the frame goes on without them.
void crashed(RenderContext& ctx, const std::string& error_str) {
    ctx.state.inputs.composition.update([](auto& c) { c.custom_pipeline_flag = false; });
    if (ctx.services.script_crashed)
        ctx.services.script_crashed(error_str);
}

// Null means that no custom filter runs: the composition settings or the filter list are absent,
// or the switch is off. The result is a borrowed pointer, so the caller must hold
// ctx.in.custom_filters for as long as it uses it.
const scripting::Pipeline* pipeline_of(const RenderContext& ctx) {
    if (!ctx.in.composition || !ctx.in.composition->custom_pipeline_flag || !ctx.in.custom_filters)
        return nullptr;
    return ctx.in.custom_filters->pipeline.get();
}

// Without a filter list this is 1.0, which master_blend takes as the custom result alone.
double master_alpha(const RenderContext& ctx) {
    return ctx.in.custom_filters ? ctx.in.custom_filters->custom_filter_alpha_val : 1.0;
}

} // namespace

// Works only when the compose step chose the graph; otherwise tick.final stays as it was. Since
// composed.next holds one value, this stage and run_frozen_chain never both work on the same
// choice.
Flow run_custom_graph(Tick& tick, RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    if (c.composed.next != AfterCompose::CustomGraph || tick.standard_final.empty())
        return Flow::Continue;
    const auto held = ctx.in.custom_filters; // keeps the list alive for the tick
    const scripting::Pipeline* p = pipeline_of(ctx);
    // With nothing to run, the standard composite must still be handed on as the frame.
    if (!p || p->topology.empty()) {
        tick.final = tick.standard_final;
        return Flow::Continue;
    }
    try {
        // These are cv::Mat headers over shared pixels, so what run_graph writes to plugin_scratch
        // and custom_final lands in the kept buffers while their size and type fit.
        GraphLayers layers;
        layers.standard_final = tick.standard_final;
        layers.bg_live = tick.bg_live;
        layers.fg_b = c.buffers.fg_b;
        layers.bg_b = c.buffers.bg_b;
        layers.alpha_3c = c.buffers.alpha_3c;
        layers.inv_alpha_3c = c.buffers.inv_alpha_3c;
        layers.plugin_scratch = c.buffers.plugin_scratch;
        layers.custom_final = c.buffers.custom_final;
        scripting::ScriptFrame frame = script_frame(tick, ctx);
        tick.final = run_graph(*p, layers, ctx.custom_graph, frame, master_alpha(ctx));
    } catch (const std::exception& e) {
        const std::string error_str = e.what();
        common::console_line("Pipeline Execution Crashed:\n" + error_str);
        crashed(ctx, error_str);
        // run_graph threw before the assignment, so the frame is set here to the composite without
        // custom filters.
        tick.final = tick.standard_final;
    }
    return Flow::Continue;
}

// The frozen counterpart of run_custom_graph: it walks active_custom_scripts in list order and
// ignores the topology, so its test for nothing to do looks at that list.
Flow run_frozen_chain(Tick& tick, RenderContext& ctx) {
    CompositionContext& c = ctx.composition;
    if (c.composed.next != AfterCompose::FrozenChain || tick.standard_frozen_final.empty())
        return Flow::Continue;
    const auto held = ctx.in.custom_filters;
    const scripting::Pipeline* p = pipeline_of(ctx);
    if (!p || p->active_custom_scripts.empty()) {
        tick.final = tick.standard_frozen_final;
        return Flow::Continue;
    }
    try {
        scripting::ScriptFrame frame = script_frame(tick, ctx);
        // The kept buffers go in by reference: run_chain copies the frozen composite into
        // custom_final and works there, so the scripts do not draw on the composite itself.
        tick.final = run_chain(*p, tick.standard_frozen_final, c.buffers.custom_final,
                               c.buffers.plugin_scratch, frame, master_alpha(ctx));
    } catch (const std::exception& e) {
        crashed(ctx, e.what());
        tick.final = tick.standard_frozen_final;
    }
    return Flow::Continue;
}

} // namespace lumivane::render::stages
