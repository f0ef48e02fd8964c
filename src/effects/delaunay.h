#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

namespace lumivane::effects {

// Delaunay triangulation of distinct integer points inside the rectangle
// 0..w x 0..h, built the way a subdivision over that rectangle builds it:
// inside a triangle of three far outer vertices, (w_max, 0), (0, w_max) and
// (-w_max, -w_max) with w_max = 3 * max(w, h). Triangles that use an outer
// vertex are left out, so the hull's very flat triangles, whose circumcircles
// reach an outer vertex, are not drawn either. Predicates are exact on the
// integer coordinates; where four points share a circle the diagonal is
// chosen by a fixed rule on the points alone, whatever their order.
//
// Points are inserted in coarse-to-fine rounds along the order given, which
// should keep neighbours close (see `hilbert_order`); a point equal to one
// already in is skipped.
// `triangles` receives x1, y1, x2, y2, x3, y3 per triangle, counter-clockwise
// in image coordinates (y down).
void delaunay_triangles(const std::vector<cv::Point>& points, int w, int h,
                        std::vector<cv::Vec6f>& triangles);

// The same triangles as `delaunay_triangles`, in the same order, as three
// integer corners each.
void delaunay_corners(const std::vector<cv::Point>& points, int w, int h,
                      std::vector<cv::Point>& corners);

// Which triangles a mesh keeps: every corner inside 0..w-1 x 0..h-1 and every
// squared edge within [min_sq, max_sq] (both included).
struct TriangleFilter {
    unsigned w, h;
    double min_sq, max_sq;

    bool keep(const cv::Point* v) const {
        bool inside = true;
        for (int k = 0; k < 3; ++k)
            inside &= static_cast<unsigned>(v[k].x) < w && static_cast<unsigned>(v[k].y) < h;
        if (!inside)
            return false;
        auto sq = [](cv::Point a, cv::Point b) {
            const long long dx = a.x - b.x, dy = a.y - b.y;
            return dx * dx + dy * dy;
        };
        const long long e0 = sq(v[0], v[1]), e1 = sq(v[1], v[2]), e2 = sq(v[2], v[0]);
        const double lo = static_cast<double>(std::min({e0, e1, e2}));
        const double hi = static_cast<double>(std::max({e0, e1, e2}));
        return !(lo < min_sq) & !(hi > max_sq);
    }
};

// The triangles of `delaunay_corners` that pass `filter`, three corners each,
// bands of rows after one another. A large set is cut into up to `bands`
// bands of rows, each triangulated on its own thread with the points of the
// rows round it: a kept triangle is short, so the band of its top row holds
// all its corners, and one whose circle reaches past the band's points is
// checked against the points beyond. Since every set has one triangulation,
// the result is the whole set's.
void delaunay_kept_corners(const std::vector<cv::Point>& points, int w, int h,
                           const TriangleFilter& filter, std::vector<cv::Point>& corners,
                           int bands = 4);

// Sorts points of 0..65535 x 0..65535 along a Hilbert curve and drops
// repeated ones: the order to feed the triangulation, which keeps both the
// walk to each point and the flips after it short.
void hilbert_order(std::vector<cv::Point>& points);

} // namespace lumivane::effects
