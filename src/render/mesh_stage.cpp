// Stage 15: the polygon mesh layer and its GL blend.
#include "render/mesh_composite.h"
#include "render/stages.h"

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace lumivane::render::stages {

namespace {

effects::MeshParams mesh_params(const RenderContext& ctx) {
    const inputs::MeshEdges& m = *ctx.in.mesh_edges;
    effects::MeshParams p;
    p.w = ctx.in.sizes->work.width;
    p.h = ctx.in.sizes->work.height;
    p.edge_min = m.edge_min;
    p.edge_max = m.edge_max;
    p.color = cv::Scalar(m.mesh_color_bgr[0], m.mesh_color_bgr[1], m.mesh_color_bgr[2]);
    return p;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    const std::size_t row = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), row) != 0)
            return false;
    return true;
}

// Whether a rebuild made ahead drew from exactly what this stage would draw
// from now: then its layer and random source are the stage's own.
bool made_from(const MeshRebuild& job, const cv::Mat& region, bool full,
               const effects::MeshParams& p, cv::Size size, const effects::MeshRng& rng) {
    const effects::MeshParams& q = job.params;
    return job.size == size && job.full_mode == full && q.w == p.w && q.h == p.h &&
           q.edge_min == p.edge_min && q.edge_max == p.edge_max && q.color == p.color &&
           job.rng_at_start == rng &&
           // Full mode's region is the whole frame: its size says it all.
           (full ? job.region.size() == region.size() : same_pixels(job.region, region));
}

} // namespace

void mesh_rebuild_ahead(Tick& tick, RenderContext& ctx) {
    MeshLayerState& st = ctx.mesh;
    // A rebuild of a tick that never reached the mesh stage is of no use.
    st.worker.take();
    if (!st.rebuild_ahead || !ctx.in.filters || !ctx.in.mesh_edges || !ctx.in.sizes ||
        !ctx.in.filters->on(Effect::Mesh))
        return;
    const inputs::MeshEdges& m = *ctx.in.mesh_edges;
    // The stage's decision, one mesh tick on, for a frame of the mask's size;
    // where the guess is wrong the stage draws the layer itself.
    const cv::Size size = tick.live_mask.size();
    const bool has_layer = !st.cached_mesh_layer.empty() && st.cached_mesh_layer.size() == size;
    if (!mesh_redraw_due(st.mesh_tick + 1, has_layer, m.mesh_frozen))
        return;
    if (tick.live_mask.type() != CV_8UC1)
        return; // the stage reports it
    try {
        auto job = std::make_shared<MeshRebuild>();
        job->full_mode = m.mesh_rendering_mode_full;
        mesh_region(tick.live_mask, job->full_mode, job->region);
        job->params = mesh_params(ctx);
        job->size = size;
        job->rng_at_start = st.rng;
        job->rng = st.rng;
        st.worker.start(std::move(job));
    } catch (...) {
        // Nothing started: the stage draws the layer itself.
    }
}

Flow mesh_layer(Tick& tick, RenderContext& ctx) {
    MeshLayerState& st = ctx.mesh;
    // Taken on every path, so that none is left for a later tick.
    const std::shared_ptr<MeshRebuild> ahead = st.worker.take();
    if (!ctx.in.filters->on(Effect::Mesh))
        return Flow::Continue;
    const inputs::MeshEdges& m = *ctx.in.mesh_edges;
    ++st.mesh_tick;

    // A layer of another size (the working size changed) is no layer.
    const cv::Size size = tick.final.size();
    if (!st.cached_mesh_layer.empty() && st.cached_mesh_layer.size() != size)
        st.cached_mesh_layer.release();
    const bool full = m.mesh_rendering_mode_full;
    if (mesh_redraw_due(st.mesh_tick, !st.cached_mesh_layer.empty(), m.mesh_frozen)) {
        mesh_region(tick.live_mask, full, st.region);
        const effects::MeshParams p = mesh_params(ctx);
        if (ahead && made_from(*ahead, st.region, full, p, size, st.rng)) {
            st.rng = ahead->rng;
            if (ahead->error)
                std::rethrow_exception(ahead->error);
            st.cached_mesh_layer = ahead->layer;
            ++st.layer_generation;
            ++st.layers_made_ahead;
            st.compositor.keep_line_pixels(st.layer_generation, std::move(ahead->pixels));
        } else {
            cv::Mat canvas(size, CV_8UC3, cv::Scalar::all(0));
            effects::draw_polygon_mesh(canvas, st.region, p, st.rng);
            st.cached_mesh_layer = canvas;
            ++st.layer_generation;
        }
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
