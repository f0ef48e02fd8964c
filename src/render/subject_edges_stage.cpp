// Stage 14: the edges of the picture, drawn over the subject.
#include "render/stages.h"

#include "effects/subject_edges.h"

#include <exception>
#include <string>

namespace lumivane::render::stages {

namespace {

effects::EdgeParams edge_params(const inputs::SubjectEdges& e) {
    effects::EdgeParams p;
    p.alpha = e.edge_subj_alpha;
    p.sigma = e.edge_sigma;
    p.method = e.edge_method;
    p.e_min = e.edge_subj_min;
    p.e_max = e.edge_subj_max;
    p.thick = e.edge_thick;
    p.smooth = e.edge_smooth;
    p.bw = e.edge_subj_bw;
    p.invert = e.edge_subj_invert;
    p.bw_alpha = e.edge_subj_bw_alpha;
    p.color_bgr = e.edge_color_bgr;
    return p;
}

} // namespace

Flow subject_edges(Tick& tick, RenderContext& ctx) {
    const effects::EdgeParams p = edge_params(*ctx.in.subject_edges);
    if (!effects::edges_enabled(ctx.in.filters->on(Effect::EdgeSubject), p))
        return Flow::Continue;
    try {
        // While frozen or flowing the edges follow the frozen person.
        const cv::Mat* mask = &tick.live_mask;
        const auto& frozen = ctx.composition.flags.frozen;
        if (!tick.is_live && frozen && !frozen->mask.empty())
            mask = &frozen->mask;
        effects::draw_subject_edges(tick.final, *mask, p, ctx.subject_edges);
    } catch (const std::exception& e) {
        ctx.errors.print(std::string("Edge Filter Error: ") + e.what(), ctx.now());
    }
    return Flow::Continue;
}

} // namespace lumivane::render::stages
