#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace lumivane::effects {

// Delaunay triangulation of distinct integer points inside the rectangle
// 0..w x 0..h, built the way a subdivision over that rectangle builds it:
// inside a triangle of three far outer vertices, (w_max, 0), (0, w_max) and
// (-w_max, -w_max) with w_max = 3 * max(w, h). Triangles that use an outer
// vertex are left out, so the hull's very flat triangles, whose circumcircles
// reach an outer vertex, are not drawn either. Predicates are exact on the
// integer coordinates; where four points share a circle either diagonal may
// come out.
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

// Sorts points of 0..65535 x 0..65535 along a Hilbert curve and drops
// repeated ones: the order to feed the triangulation, which keeps both the
// walk to each point and the flips after it short.
void hilbert_order(std::vector<cv::Point>& points);

} // namespace lumivane::effects
