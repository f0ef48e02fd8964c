#include "effects/polygon_mesh.h"

#include "effects/delaunay.h"
#include "effects/own_threads.h"

#include "common/pynum.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace lumivane::effects {

namespace py = common::py;

MeshGrid mesh_grid(const MeshParams& p) {
    const int spacing = static_cast<int>(py::to_int(std::max(8.0, p.edge_max)));
    const int jitter = static_cast<int>(py::to_int(spacing * 0.45));
    const double lim = p.edge_max * 2.5;
    return {spacing, jitter, p.edge_min * p.edge_min, lim * lim};
}

namespace {
double inside_threshold(int depth) {
    if (depth == CV_32F) {
        float t = 128.0f / 255.0f;
        while (t * 255.0f >= 128.0f)
            t = std::nextafter(t, 0.0f);
        while (!(t * 255.0f >= 128.0f))
            t = std::nextafter(t, 1.0f);
        return t;
    }
    double t = 128.0 / 255.0;
    while (t * 255.0 >= 128.0)
        t = std::nextafter(t, 0.0);
    while (!(t * 255.0 >= 128.0))
        t = std::nextafter(t, 1.0);
    return t;
}
} // namespace

void mesh_binary_mask(const cv::Mat& mask, cv::Mat& binary) {
    if (mask.channels() != 1)
        throw std::invalid_argument("mesh: the mask must have one channel");
    binary.create(mask.size(), CV_8UC1);
    switch (mask.depth()) {
    case CV_8U:
        // By hand rather than cv::threshold, which would take OpenCV's pool:
        // a rebuild may run beside the render thread's own parallel passes.
        for (int y = 0; y < mask.rows; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            uchar* b = binary.ptr<uchar>(y);
            for (int x = 0; x < mask.cols; ++x)
                b[x] = m[x] > 127 ? 255 : 0;
        }
        break;
    case CV_32F:
    case CV_64F:
        // alpha * 255 in the mask's own precision, fraction dropped, above 127:
        // the same as alpha >= the smallest value whose product reaches 128.
        static const double t32 = inside_threshold(CV_32F), t64 = inside_threshold(CV_64F);
        cv::compare(mask, mask.depth() == CV_32F ? t32 : t64, binary, cv::CMP_GE);
        break;
    default:
        throw std::invalid_argument("mesh: the mask must be 8-bit or floating point");
    }
}

namespace {
TriangleFilter corner_filter(const MeshGrid& g, int w, int h) {
    return {static_cast<unsigned>(std::max(w, 0)), static_cast<unsigned>(std::max(h, 0)), g.min_sq,
            g.max_sq};
}
} // namespace

bool mesh_keep_corners(const cv::Point* v, const MeshGrid& g, int w, int h) {
    return corner_filter(g, w, h).keep(v);
}

bool mesh_keep_triangle(const cv::Vec6f& t, const MeshGrid& g, int w, int h,
                        std::vector<cv::Point>& out) {
    cv::Point v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = {static_cast<int>(std::trunc(t[2 * k])), static_cast<int>(std::trunc(t[2 * k + 1]))};
    if (!mesh_keep_corners(v, g, w, h))
        return false;
    out.assign(v, v + 3);
    return true;
}

void mesh_line(cv::Mat& canvas, cv::Point a, cv::Point b, const cv::Vec3b& colour) {
    // Walked from the left end, one pixel along the longer axis a step, the
    // shorter one following by the sign of the running error.
    int dx = b.x - a.x, dy = b.y - a.y;
    if (dx < 0) {
        dx = -dx;
        dy = -dy;
        std::swap(a, b);
    }
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(canvas.step);
    std::ptrdiff_t along = 3, across = dy < 0 ? -row : row;
    dy = std::abs(dy);
    if (dy > dx) {
        std::swap(dx, dy);
        std::swap(along, across);
    }
    uchar* ptr = canvas.ptr<uchar>(a.y) + 3 * a.x;
    int err = dx - 2 * dy;
    for (int i = 0; i <= dx; ++i) {
        ptr[0] = colour[0];
        ptr[1] = colour[1];
        ptr[2] = colour[2];
        if (err < 0) {
            ptr += across;
            err += 2 * dx;
        }
        ptr += along;
        err -= 2 * dy;
    }
}

MeshStats mesh_points(const cv::Mat& mask, const MeshParams& p, MeshRng& rng,
                      std::vector<cv::Point>& points) {
    MeshStats stats;
    const int w = p.w, h = p.h;
    if (w <= 0 || h <= 0)
        return stats;
    thread_local cv::Mat binary_buf; // a frame-sized buffer, kept between rebuilds
    thread_local std::vector<std::vector<cv::Point>> contour_buf;
    thread_local std::vector<cv::Point> outline_buf, grid_buf;
    // Named here: a thread_local named inside the outline's thread would be
    // that thread's own.
    cv::Mat& binary = binary_buf;
    auto& contours = contour_buf;
    auto& outline = outline_buf;
    auto& grid = grid_buf;
    mesh_binary_mask(mask, binary);

    auto find_outline = [&binary, &contours, &outline, w, h] {
        cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        outline.clear();
        std::vector<cv::Point> approx;
        for (const auto& c : contours) {
            const double epsilon = 0.015 * cv::arcLength(c, true);
            cv::approxPolyDP(c, approx, epsilon, true);
            for (const cv::Point& v : approx)
                if (v.x >= 0 && v.x < w && v.y >= 0 && v.y < h)
                    outline.push_back(v);
        }
    };
    // The grid draws from a copy of the random source, taken over once the
    // outline is known.
    MeshRng drawn = rng;
    int grid_points = 0;
    auto draw_grid = [&] {
        const MeshGrid g = mesh_grid(p);
        std::uniform_int_distribution<int> offset(-g.jitter, g.jitter);
        grid.clear();
        for (int y = 0; y < binary.rows; y += g.spacing) {
            const uchar* row = binary.ptr<uchar>(y);
            for (int x = 0; x < binary.cols; x += g.spacing) {
                if (row[x] != 255)
                    continue;
                ++grid_points;
                const int ox = offset(drawn);
                const int oy = offset(drawn);
                grid.emplace_back(std::clamp(x + ox, 0, w - 1), std::clamp(y + oy, 0, h - 1));
            }
        }
    };
    // On a large frame the outline is traced on a thread of its own while the
    // grid is drawn: both only read the binary mask.
    if (binary.total() >= 200000) {
        run_parts(2, [&](int i) { i == 0 ? draw_grid() : find_outline(); });
    } else {
        find_outline();
        draw_grid();
    }
    if (contours.empty())
        return stats;
    rng = drawn;

    points.assign(outline.begin(), outline.end());
    stats.outline_points = static_cast<int>(points.size());
    stats.grid_points = grid_points;
    points.insert(points.end(), grid.begin(), grid.end());
    if (points.size() < 3)
        return stats;

    hilbert_order(points);
    stats.unique_points = static_cast<int>(points.size());

    return stats;
}

MeshStats draw_polygon_mesh(cv::Mat& canvas, const cv::Mat& mask, const MeshParams& p,
                            MeshRng& rng) {
    // Kept per thread between rebuilds: the arrays reach a few hundred
    // kilobytes for the densest mesh.
    thread_local std::vector<cv::Point> points, corners;
    thread_local std::vector<const cv::Point*> polys;
    thread_local std::vector<int> counts;
    points.clear(); // mesh_points leaves the list as found when it finds nothing
    MeshStats stats = mesh_points(mask, p, rng, points);
    const int w = p.w, h = p.h;
    if (points.size() < 3)
        return stats;
    // Same-coloured lines: the order the triangles come in changes no pixel.
    delaunay_kept_corners(points, w, h, corner_filter(mesh_grid(p), w, h), corners);
    const std::size_t kept = corners.size() / 3;
    stats.triangles = static_cast<int>(kept);
    if (kept == 0)
        return stats;
    if (canvas.type() == CV_8UC3 && canvas.cols >= w && canvas.rows >= h) {
        // Every corner is inside the canvas: the closed triangles line by line.
        const cv::Vec3b colour(cv::saturate_cast<uchar>(p.color[0]),
                               cv::saturate_cast<uchar>(p.color[1]),
                               cv::saturate_cast<uchar>(p.color[2]));
        for (std::size_t k = 0; k < kept; ++k) {
            const cv::Point* v = &corners[3 * k];
            mesh_line(canvas, v[2], v[0], colour);
            mesh_line(canvas, v[0], v[1], colour);
            mesh_line(canvas, v[1], v[2], colour);
        }
        return stats;
    }
    polys.resize(kept);
    counts.assign(kept, 3);
    for (std::size_t k = 0; k < kept; ++k)
        polys[k] = &corners[3 * k];
    cv::polylines(canvas, polys.data(), counts.data(), static_cast<int>(kept), true, p.color, 1,
                  cv::LINE_8);
    return stats;
}

} // namespace lumivane::effects
