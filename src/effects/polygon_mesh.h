#pragma once

#include <opencv2/core.hpp>

#include <random>
#include <vector>

namespace lumivane::effects {

struct MeshParams {
    int w = 0, h = 0;             // working size: triangulation rectangle and bounds
    double edge_min = 10;         // `edge_min`: shortest kept edge, px
    double edge_max = 30;         // `edge_max`: grid spacing and 1/2.5 of the longest edge
    cv::Scalar color{234, 58, 2}; // `mesh_color_bgr`
};

// Derived numbers of one rebuild.
struct MeshGrid {
    int spacing;   // max(8, edge_max), fraction dropped
    int jitter;    // spacing * 0.45, fraction dropped
    double min_sq; // edge_min squared
    double max_sq; // (edge_max * 2.5) squared
};
MeshGrid mesh_grid(const MeshParams& p);

// What one rebuild found; for tests and tools.
struct MeshStats {
    int outline_points = 0; // simplified outline vertices kept
    int grid_points = 0;    // grid candidates inside the silhouette
    int unique_points = 0;  // distinct points inserted
    int triangles = 0;      // triangles drawn
};

// Random source for the grid offsets: one per render thread, seeded once.
using MeshRng = std::mt19937;

// `draw_polygon_mesh`: draws the triangle mesh of the silhouette of `mask`
// into `canvas` (8-bit BGR, the mesh layer) in place. mask: 8-bit alpha
// (inside above 127), or 32/64-bit float alpha 0..1 (inside from 128/255).
// Nothing is drawn when there is no silhouette, fewer than 3 points or no
// triangle within the edge limits.
MeshStats draw_polygon_mesh(cv::Mat& canvas, const cv::Mat& mask, const MeshParams& p,
                            MeshRng& rng);

// The points `draw_polygon_mesh` triangulates: the simplified outline and the
// jittered grid inside the silhouette, distinct, in curve order. Fewer
// than 3 points are left as found (nothing is drawn then).
MeshStats mesh_points(const cv::Mat& mask, const MeshParams& p, MeshRng& rng,
                      std::vector<cv::Point>& points);

// The filter of one triangle of the triangulation: coordinates truncated, every
// vertex inside 0..w-1 x 0..h-1, squared edges within [min_sq, max_sq] (both
// included). Fills `out` with the three vertices when kept.
bool mesh_keep_triangle(const cv::Vec6f& t, const MeshGrid& g, int w, int h,
                        std::vector<cv::Point>& out);

// The same filter on three integer corners (v[0..2]), without the copy.
bool mesh_keep_corners(const cv::Point* v, const MeshGrid& g, int w, int h);

// The pixels cv::line draws from a to b (8-connected, thickness 1), both ends
// inside `canvas` (8-bit BGR), without its set-up for every line.
void mesh_line(cv::Mat& canvas, cv::Point a, cv::Point b, const cv::Vec3b& colour);

// 255 inside the silhouette, 0 outside.
void mesh_binary_mask(const cv::Mat& mask, cv::Mat& binary);

} // namespace lumivane::effects
