// Stage 15: the polygon mesh layer and its GL blend.
#include "render/mesh_composite.h"
#include "render/stages.h"

#include <opencv2/imgproc.hpp>

namespace lumivane::render::stages {

Flow mesh_layer(Tick& tick, RenderContext& ctx) {
    if (!ctx.in.filters->on(Effect::Mesh))
        return Flow::Continue;
    const inputs::MeshEdges& m = *ctx.in.mesh_edges;
    MeshLayerState& st = ctx.mesh;
    ++st.mesh_tick;

    // A layer of another size (the working size changed) is no layer.
    const cv::Size size = tick.final.size();
    if (!st.cached_mesh_layer.empty() && st.cached_mesh_layer.size() != size)
        st.cached_mesh_layer.release();
    const bool full = m.mesh_rendering_mode_full;
    if (mesh_redraw_due(st.mesh_tick, !st.cached_mesh_layer.empty(), m.mesh_frozen)) {
        cv::Mat canvas(size, CV_8UC3, cv::Scalar::all(0));
        mesh_region(tick.live_mask, full, st.region);
        effects::MeshParams p;
        p.w = ctx.in.sizes->work.width;
        p.h = ctx.in.sizes->work.height;
        p.edge_min = m.edge_min;
        p.edge_max = m.edge_max;
        p.color = cv::Scalar(m.mesh_color_bgr[0], m.mesh_color_bgr[1], m.mesh_color_bgr[2]);
        effects::draw_polygon_mesh(canvas, st.region, p, st.rng);
        st.cached_mesh_layer = canvas;
        ++st.layer_generation;
    }
    if (st.cached_mesh_layer.empty())
        return Flow::Continue;

    const double mesh_a = m.mesh_alpha_val;
    auto& out = ctx.outputs;
    if (!(mesh_a > 0.01) || !out.hidden_gl_window || !out.mesh_shader_program)
        return Flow::Continue;
    out.hidden_gl_window->make_current();
    st.compositor.composite(tick.final, st.cached_mesh_layer, tick.live_mask,
                            static_cast<float>(mesh_a), full, *out.mesh_shader_program,
                            out.hidden_gl_window.get(), st.layer_generation);
    return Flow::Continue;
}

} // namespace lumivane::render::stages
