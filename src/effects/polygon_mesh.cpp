#include "effects/polygon_mesh.h"

#include "effects/delaunay.h"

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
        cv::threshold(mask, binary, 127, 255, cv::THRESH_BINARY);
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

bool mesh_keep_triangle(const cv::Vec6f& t, const MeshGrid& g, int w, int h,
                        std::vector<cv::Point>& out) {
    cv::Point v[3];
    for (int k = 0; k < 3; ++k) {
        v[k] = {static_cast<int>(std::trunc(t[2 * k])), static_cast<int>(std::trunc(t[2 * k + 1]))};
        if (v[k].x < 0 || v[k].x >= w || v[k].y < 0 || v[k].y >= h)
            return false;
    }
    auto sq = [](cv::Point a, cv::Point b) {
        const long long dx = a.x - b.x, dy = a.y - b.y;
        return dx * dx + dy * dy;
    };
    const long long e[3] = {sq(v[0], v[1]), sq(v[1], v[2]), sq(v[2], v[0])};
    const double lo = static_cast<double>(std::min({e[0], e[1], e[2]}));
    const double hi = static_cast<double>(std::max({e[0], e[1], e[2]}));
    if (lo < g.min_sq || hi > g.max_sq)
        return false;
    out.assign(v, v + 3);
    return true;
}

MeshStats mesh_points(const cv::Mat& mask, const MeshParams& p, MeshRng& rng,
                      std::vector<cv::Point>& points) {
    MeshStats stats;
    const int w = p.w, h = p.h;
    if (w <= 0 || h <= 0)
        return stats;
    cv::Mat binary;
    mesh_binary_mask(mask, binary);

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty())
        return stats;

    points.clear();
    std::vector<cv::Point> approx;
    for (const auto& c : contours) {
        const double epsilon = 0.015 * cv::arcLength(c, true);
        cv::approxPolyDP(c, approx, epsilon, true);
        for (const cv::Point& v : approx)
            if (v.x >= 0 && v.x < w && v.y >= 0 && v.y < h)
                points.push_back(v);
    }
    stats.outline_points = static_cast<int>(points.size());

    const MeshGrid g = mesh_grid(p);
    std::uniform_int_distribution<int> offset(-g.jitter, g.jitter);
    for (int y = 0; y < binary.rows; y += g.spacing) {
        const uchar* row = binary.ptr<uchar>(y);
        for (int x = 0; x < binary.cols; x += g.spacing) {
            if (row[x] != 255)
                continue;
            ++stats.grid_points;
            const int ox = offset(rng);
            const int oy = offset(rng);
            points.emplace_back(std::clamp(x + ox, 0, w - 1), std::clamp(y + oy, 0, h - 1));
        }
    }
    if (points.size() < 3)
        return stats;

    hilbert_order(points);
    stats.unique_points = static_cast<int>(points.size());

    return stats;
}

MeshStats draw_polygon_mesh(cv::Mat& canvas, const cv::Mat& mask, const MeshParams& p,
                            MeshRng& rng) {
    std::vector<cv::Point> points;
    MeshStats stats = mesh_points(mask, p, rng, points);
    const int w = p.w, h = p.h;
    if (points.size() < 3)
        return stats;
    const MeshGrid g = mesh_grid(p);
    std::vector<cv::Vec6f> triangles;
    delaunay_triangles(points, w, h, triangles);

    std::vector<std::vector<cv::Point>> kept;
    std::vector<cv::Point> tri;
    for (const cv::Vec6f& t : triangles)
        if (mesh_keep_triangle(t, g, w, h, tri))
            kept.push_back(tri);
    stats.triangles = static_cast<int>(kept.size());
    if (!kept.empty())
        cv::polylines(canvas, kept, true, p.color, 1, cv::LINE_8);
    return stats;
}

} // namespace lumivane::effects
