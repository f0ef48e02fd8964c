// Stage 14: the edges of the picture, drawn over the subject.
#include "render/stages.h"

#include "effects/subject_edges.h"

#include <exception>
#include <string>

namespace lumivane::render::stages {

Flow subject_edges(Tick& tick, RenderContext& ctx) {
    const effects::EdgeParams& p = *ctx.in.subject_edges;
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
