#include "effects/delaunay.h"

#include "effects/own_threads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace lumivane::effects {

namespace {

using i64 = std::int64_t;
using i128 = __int128;

struct P {
    int x, y;
};

// > 0 when a, b, c turn left (counter-clockwise with y up).
inline i64 orient(P a, P b, P c) {
    return i64(b.x - a.x) * (c.y - a.y) - i64(b.y - a.y) * (c.x - a.x);
}

// Four points on one circle: the lifted points are taken as raised by
// infinitesimals, the larger the earlier the point comes in (x, then y), so
// that every point set has exactly one triangulation. Then any two
// triangulations of overlapping sets agree wherever both see the same points,
// whatever the order the points went in. The sign is that of the largest
// infinitesimal's term in the lifted determinant; the three other points lie
// on the circle too, so that term is never zero.
inline bool earlier(P p, P q) {
    return p.x < q.x || (p.x == q.x && p.y < q.y);
}
bool tie_inside(P a, P b, P c, P d) {
    P first = a;
    int k = 0;
    if (earlier(b, first))
        first = b, k = 1;
    if (earlier(c, first))
        first = c, k = 2;
    if (earlier(d, first))
        k = 3;
    switch (k) {
    case 0:
        return orient(b, c, d) > 0;
    case 1:
        return orient(a, c, d) < 0;
    case 2:
        return orient(a, b, d) > 0;
    default:
        return orient(a, b, c) < 0;
    }
}

// d inside the circle through a, b, c (a, b, c turning left), when every
// coordinate difference is at most 24576 in size: the sum fits 64 bits.
inline bool in_circle_near(P a, P b, P c, P d) {
    const i64 adx = a.x - d.x, ady = a.y - d.y;
    const i64 bdx = b.x - d.x, bdy = b.y - d.y;
    const i64 cdx = c.x - d.x, cdy = c.y - d.y;
    const i64 det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
                    (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
                    (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
    return det > 0 || (det == 0 && tie_inside(a, b, c, d));
}

// The same for any difference up to 2^30 in size.
bool in_circle(P a, P b, P c, P d) {
    const i64 adx = a.x - d.x, ady = a.y - d.y;
    const i64 bdx = b.x - d.x, bdy = b.y - d.y;
    const i64 cdx = c.x - d.x, cdy = c.y - d.y;
    const i128 alift = i128(adx) * adx + i128(ady) * ady;
    const i128 blift = i128(bdx) * bdx + i128(bdy) * bdy;
    const i128 clift = i128(cdx) * cdx + i128(cdy) * cdy;
    const i128 det = alift * (i128(bdx) * cdy - i128(cdx) * bdy) +
                     blift * (i128(cdx) * ady - i128(adx) * cdy) +
                     clift * (i128(adx) * bdy - i128(bdx) * ady);
    return det > 0 || (det == 0 && tie_inside(a, b, c, d));
}

// Half-edges: triangle t owns edges 4t, 4t+1, 4t+2 (4t+3 is unused, so that
// the edge's place in its triangle is two bits), turning left; edge e runs
// from its vertex v to the vertex of next_edge(e), and twin is the same edge
// seen from the neighbour across it. A flip then rewrites two vertices and
// four links, with no search for the shared edge.
//
// Triangle 0 is a stand-in: the outer triangle's edges have edge 0 as twin,
// so that linking needs no test. Triangle 1 is the outer triangle, and the
// first three vertices are its far corners.
constexpr int kOutside = 0;

// From tables, not branches: which edge of its triangle an edge is cannot be
// predicted.
constexpr std::array<std::int8_t, 4> kToNext{1, 1, -2, 0}, kToPrev{2, -1, -1, 0};
inline int next_edge(int e) {
    return e + kToNext[e & 3];
}
inline int prev_edge(int e) {
    return e + kToPrev[e & 3];
}
inline int first_edge(int e) {
    return e & ~3;
}

struct Edge {
    int v;
    int twin;
};

class Triangulation {
public:
    void reset(std::size_t capacity, int big) {
        pts_.clear();
        pts_.reserve(capacity + 3);
        // n points in the outer triangle make 2n + 1 triangles.
        const std::size_t edges = 4 * (2 * capacity + 4);
        if (e_.size() < edges)
            e_.resize(edges);
        if (stack_.size() < capacity + 8)
            stack_.resize(capacity + 8);
        pts_.push_back({big, 0});
        pts_.push_back({0, big});
        pts_.push_back({-big, -big});
        if (orient(pts_[0], pts_[1], pts_[2]) < 0)
            std::swap(pts_[1], pts_[2]);
        end_ = 4;
        const int t = add(0, 1, 2);
        for (int e = t; e < t + 3; ++e)
            e_[e].twin = kOutside;
        last_ = t;
        // Every point lies within +-big on both axes, so differences stay
        // within 2 * big; up to 2 * big = 24576 the in-circle sum fits 64 bits.
        wide_ = big > 12288;
    }

    void insert(P p) {
        unsigned zero = 0;
        const int t = locate(p, zero);
        if (t == kOutside)
            return;
        const int pi = static_cast<int>(pts_.size());
        if (zero == 0) {
            pts_.push_back(p);
            split_inside(t, pi);
        } else {
            // On two sides' lines: a vertex, a point already there.
            if ((zero & (zero - 1)) != 0)
                return;
            const int e = t + (zero == 1 ? 0 : zero == 2 ? 1 : 2);
            if (e_[e].twin == kOutside)
                return; // on the outer triangle: outside the rectangle
            pts_.push_back(p);
            split_edge(e, pi);
        }
        legalize();
    }

    template <typename Emit> void each_inner(Emit&& emit) const {
        for (int e = 4; e < end_; e += 4) {
            const int a = e_[e].v, b = e_[e + 1].v, c = e_[e + 2].v;
            if (a < 3 || b < 3 || c < 3)
                continue;
            emit(pts_[a], pts_[b], pts_[c]);
        }
    }

    std::size_t triangle_count() const { return static_cast<std::size_t>(end_ / 4 - 1); }

    // d inside the circle of a, b, c (turning left), by the flips' own rule.
    bool inside(P a, P b, P c, P d) const {
        return wide_ ? in_circle(a, b, c, d) : in_circle_near(a, b, c, d);
    }

private:
    int add(int a, int b, int c) {
        const int e = end_;
        end_ += 4;
        e_[e].v = a;
        e_[e + 1].v = b;
        e_[e + 2].v = c;
        return e;
    }

    void link(int a, int b) {
        e_[a].twin = b;
        e_[b].twin = a;
    }

    // The first edge of the triangle that holds p (inside or on its sides):
    // a straight walk from the last triangle made, crossing a side that has
    // p on its right. In a Delaunay triangulation the walk cannot circle, and
    // in insertion order the next point is mostly a step or two away. Bit k
    // of `zero` is set when p lies on the line of side k (the side came in by
    // has p strictly on its left).
    int locate(P p, unsigned& zero) const {
        int t = last_;
        int from = kOutside; // the edge we came in by
        for (int steps = 0, limit = end_ + 16; steps < limit; ++steps) {
            const P a = pts_[e_[t].v], b = pts_[e_[t + 1].v], c = pts_[e_[t + 2].v];
            const i64 o0 = t != from ? orient(a, b, p) : 1;
            int cross;
            if (o0 < 0) {
                cross = t;
            } else {
                const i64 o1 = t + 1 != from ? orient(b, c, p) : 1;
                if (o1 < 0) {
                    cross = t + 1;
                } else {
                    const i64 o2 = t + 2 != from ? orient(c, a, p) : 1;
                    if (o2 < 0) {
                        cross = t + 2;
                    } else {
                        zero = unsigned(o0 == 0) | unsigned(o1 == 0) << 1 | unsigned(o2 == 0) << 2;
                        return t;
                    }
                }
            }
            from = e_[cross].twin;
            if (from == kOutside)
                return kOutside; // outside the outer triangle
            t = first_edge(from);
        }
        return kOutside;
    }

    void push(int e) { stack_[top_++] = e; }

    // p strictly inside triangle t (a, b, c): that triangle and two new ones,
    // each with p opposite one old edge.
    void split_inside(int t, int p) {
        const int a = e_[t].v, b = e_[t + 1].v, c = e_[t + 2].v;
        const int tbc = e_[t + 1].twin, tca = e_[t + 2].twin;
        // t: a -> b, b -> p, p -> a
        e_[t + 2].v = p;
        const int u = add(b, c, p);
        const int w = add(c, a, p);
        link(u, tbc);
        link(w, tca);
        link(t + 1, u + 2);
        link(u + 1, w + 2);
        link(w + 1, t + 2);
        push(t);
        push(u);
        push(w);
        last_ = t;
    }

    // p on edge e (a -> b) of one triangle (a, b, c), twin f (b -> a) of the
    // other (b, a, d): four triangles round p.
    void split_edge(int e, int p) {
        const int f = e_[e].twin;
        const int e1 = next_edge(e), e2 = prev_edge(e);
        const int f1 = next_edge(f), f2 = prev_edge(f);
        const int a = e_[e].v, b = e_[e1].v, c = e_[e2].v, d = e_[f2].v;
        const int tbc = e_[e1].twin, tca = e_[e2].twin, tad = e_[f1].twin, tdb = e_[f2].twin;
        // (a, p, c) and (p, b, c) on the first side, (b, p, d) and (p, a, d) on the other.
        const int t0 = first_edge(e), u0 = first_edge(f);
        e_[t0].v = a, e_[t0 + 1].v = p, e_[t0 + 2].v = c;
        e_[u0].v = b, e_[u0 + 1].v = p, e_[u0 + 2].v = d;
        const int t1 = add(p, b, c);
        const int u1 = add(p, a, d);
        // Edges opposite p: c -> a (t0 + 2), b -> c (t1 + 1), d -> b (u0 + 2), a -> d (u1 + 1).
        link(t0 + 2, tca);
        link(t1 + 1, tbc);
        link(u0 + 2, tdb);
        link(u1 + 1, tad);
        link(t0 + 1, t1 + 2); // p - c
        link(u0 + 1, u1 + 2); // p - d
        link(t0, u1);         // a - p
        link(t1, u0);         // p - b
        push(t0 + 2);
        push(t1 + 1);
        push(u0 + 2);
        push(u1 + 1);
        last_ = t0;
    }

    // Every edge on the stack has the new point opposite it; it is flipped
    // while the vertex across it lies inside the circle of its triangle.
    // Each flip takes one edge off and puts two on, so the stack never holds
    // more than four edges plus one per point.
    void legalize() {
        while (top_ > 0) {
            const int a = stack_[--top_];
            const int b = e_[a].twin;
            if (b == kOutside)
                continue;
            const int al = next_edge(a), ar = prev_edge(a);
            const int bl = prev_edge(b), br = next_edge(b);
            const int pr = e_[a].v, pl = e_[al].v, p0 = e_[ar].v, p1 = e_[bl].v;
            const P A = pts_[pr], B = pts_[pl], C = pts_[p0], D = pts_[p1];
            if (!inside(A, B, C, D))
                continue;
            // pr -> pl becomes p0 - p1: (p1, pl, p0) and (p0, pr, p1).
            e_[a].v = p1;
            e_[b].v = p0;
            const int hbl = e_[bl].twin, har = e_[ar].twin;
            link(a, hbl);
            link(b, har);
            link(ar, bl);
            push(a);
            push(br);
        }
    }

    std::vector<P> pts_;
    std::vector<Edge> e_; // edges of the triangles made, below end_
    std::vector<int> stack_;
    int end_ = 0;
    int top_ = 0;
    int last_ = 0;
    bool wide_ = false;
};

// One per thread, kept between rebuilds so that its arrays are not allocated
// again every time.
//
// The points go in rounds along the order given: every 8^k-th first, then
// every 8^(k-1)-th not yet in, down to all of them. In the order alone each
// point lands on the rim of what is built so far and is joined to much of it
// before the flips undo that; after a coarse round spread over the whole set
// most points land inside, with fewer flips, and still next to the last one.
void build_into(Triangulation& tri, const std::vector<cv::Point>& points, int w, int h) {
    tri.reset(points.size(), 3 * std::max({w, h, 1}));
    const std::size_t n = points.size();
    std::size_t stride = 1;
    while (stride * 8 < n)
        stride *= 8;
    for (std::size_t i = 0; i < n; i += stride)
        tri.insert({points[i].x, points[i].y});
    for (std::size_t coarse = stride; coarse > 1; coarse /= 8) {
        const std::size_t step = coarse / 8;
        for (std::size_t i = step; i < n; i += step)
            if ((i & (coarse - 1)) != 0) // strides are powers of two
                tri.insert({points[i].x, points[i].y});
    }
}

Triangulation& build(const std::vector<cv::Point>& points, int w, int h) {
    thread_local Triangulation tri;
    build_into(tri, points, w, h);
    return tri;
}

} // namespace

void delaunay_triangles(const std::vector<cv::Point>& points, int w, int h,
                        std::vector<cv::Vec6f>& triangles) {
    const Triangulation& tri = build(points, w, h);
    triangles.clear();
    triangles.reserve(tri.triangle_count());
    tri.each_inner([&](P a, P b, P c) {
        triangles.emplace_back(float(a.x), float(a.y), float(b.x), float(b.y), float(c.x),
                               float(c.y));
    });
}

void delaunay_corners(const std::vector<cv::Point>& points, int w, int h,
                      std::vector<cv::Point>& corners) {
    const Triangulation& tri = build(points, w, h);
    corners.resize(3 * tri.triangle_count());
    std::size_t n = 0;
    tri.each_inner([&](P a, P b, P c) {
        corners[n] = {a.x, a.y};
        corners[n + 1] = {b.x, b.y};
        corners[n + 2] = {c.x, c.y};
        n += 3;
    });
    corners.resize(n);
}

namespace {

// One band of rows: the points it triangulates and the kept triangles it
// owns.
struct Band {
    Triangulation tri;
    std::vector<cv::Point> points, kept;
    int own_from = 0, own_to = 0;   // rows whose triangles it gives
    int seen_from = 0, seen_to = 0; // rows of the points it holds
};

// Points by row, for the check of a circle that reaches past a band.
struct Rows {
    std::vector<int> start; // points of row y: at[start[y]] .. at[start[y + 1]]
    std::vector<P> at;
    void fill(const std::vector<cv::Point>& points, int h) {
        start.assign(static_cast<std::size_t>(h) + 2, 0);
        for (const cv::Point& p : points)
            ++start[static_cast<std::size_t>(p.y) + 1];
        for (std::size_t y = 1; y < start.size(); ++y)
            start[y] += start[y - 1];
        at.resize(points.size());
        std::vector<int> next(start.begin(), start.end() - 1);
        for (const cv::Point& p : points)
            at[static_cast<std::size_t>(next[static_cast<std::size_t>(p.y)]++)] = {p.x, p.y};
    }
};

// Whether no point outside the band lies inside the circle of a, b, c
// (turning left): then the band's triangle is one of the whole set's.
bool empty_beyond(const Band& band, const Rows& rows, P a, P b, P c, int h) {
    // The circle's centre and radius, with a pixel to spare for rounding.
    const double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
    const double d = 2.0 * (bx * cy - by * cx);
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
    const double r = std::sqrt(ux * ux + uy * uy);
    const double top = a.y + uy - r - 1.0, bottom = a.y + uy + r + 1.0;
    if (top > band.seen_from && bottom < band.seen_to - 1)
        return true; // every point the circle can hold is in the band
    const int y0 = static_cast<int>(std::max(0.0, std::floor(top)));
    const int y1 = static_cast<int>(std::min(double(h - 1), std::ceil(bottom)));
    for (int y = y0; y <= y1; ++y) {
        if (y >= band.seen_from && y < band.seen_to)
            continue;
        for (int i = rows.start[static_cast<std::size_t>(y)];
             i < rows.start[static_cast<std::size_t>(y) + 1]; ++i)
            if (band.tri.inside(a, b, c, rows.at[static_cast<std::size_t>(i)]))
                return false;
    }
    return true;
}

void keep_band(Band& band, const Rows& rows, const TriangleFilter& filter, int w, int h) {
    build_into(band.tri, band.points, w, h);
    band.kept.clear();
    band.tri.each_inner([&](P a, P b, P c) {
        const cv::Point v[3] = {{a.x, a.y}, {b.x, b.y}, {c.x, c.y}};
        if (!filter.keep(v))
            return;
        const int top = std::min({a.y, b.y, c.y});
        if (top < band.own_from || top >= band.own_to)
            return;
        if (!empty_beyond(band, rows, a, b, c, h))
            return;
        band.kept.insert(band.kept.end(), v, v + 3);
    });
}

} // namespace

void delaunay_kept_corners(const std::vector<cv::Point>& points, int w, int h,
                           const TriangleFilter& filter, std::vector<cv::Point>& corners,
                           int bands) {
    corners.clear();
    // The longest kept edge: every corner of a kept triangle lies within it
    // of the triangle's top row.
    const double longest = std::sqrt(std::max(0.0, filter.max_sq));
    const int reach = static_cast<int>(std::ceil(longest)) + 1;
    int n = std::clamp(bands, 1, 8);
    // Bands thinner than their overlap, or few points, cost more than they save.
    while (n > 1 && (h / n < 2 * reach || points.size() / static_cast<std::size_t>(n) < 1500))
        --n;
    bool in_frame = true;
    for (const cv::Point& p : points)
        in_frame = in_frame && p.y >= 0 && p.y < h;
    if (n == 1 || !in_frame || !(filter.max_sq < 1e12)) {
        const Triangulation& tri = build(points, w, h);
        tri.each_inner([&](P a, P b, P c) {
            const cv::Point v[3] = {{a.x, a.y}, {b.x, b.y}, {c.x, c.y}};
            if (filter.keep(v))
                corners.insert(corners.end(), v, v + 3);
        });
        return;
    }
    // The caller's buffers, named here: a thread_local named inside the
    // band threads would be each thread's own.
    thread_local std::vector<Band> buffers;
    thread_local Rows row_index;
    std::vector<Band>& work = buffers;
    Rows& rows = row_index;
    if (work.size() < static_cast<std::size_t>(n))
        work.resize(static_cast<std::size_t>(n));
    rows.fill(points, h);
    for (int i = 0; i < n; ++i) {
        Band& band = work[static_cast<std::size_t>(i)];
        band.own_from = i == 0 ? std::numeric_limits<int>::min() : h * i / n;
        band.own_to = i == n - 1 ? std::numeric_limits<int>::max() : h * (i + 1) / n;
        band.seen_from = i == 0 ? std::numeric_limits<int>::min() / 2 : band.own_from - reach;
        band.seen_to = i == n - 1 ? std::numeric_limits<int>::max() / 2 : band.own_to + reach;
        band.points.clear();
        for (const cv::Point& p : points) // the given order, kept
            if (p.y >= band.seen_from && p.y < band.seen_to)
                band.points.push_back(p);
    }
    run_parts(n, [&](int i) { keep_band(work[static_cast<std::size_t>(i)], rows, filter, w, h); });
    for (int i = 0; i < n; ++i) {
        const auto& kept = work[static_cast<std::size_t>(i)].kept;
        corners.insert(corners.end(), kept.begin(), kept.end());
    }
}

namespace {
// The Hilbert curve one level at a time: at each level the quadrant digit of
// the two coordinate bits, after the turns so far (a swap of x and y, a
// mirror of both), and the turns it adds. Four levels at once from a table of
// the four turn states by four bits of each coordinate: entry = digits (8
// bits) | next state << 8. State bit 0: x and y swapped; bit 1: both mirrored.
struct HilbertTable {
    std::array<std::uint16_t, 4 * 256> entry{};
    HilbertTable() {
        for (unsigned state = 0; state < 4; ++state)
            for (unsigned xs = 0; xs < 16; ++xs)
                for (unsigned ys = 0; ys < 16; ++ys) {
                    unsigned swapped = state & 1, mirrored = state >> 1, digits = 0;
                    for (int bit = 3; bit >= 0; --bit) {
                        const unsigned bx = (xs >> bit) & 1, by = (ys >> bit) & 1;
                        const unsigned rx = (swapped ? by : bx) ^ mirrored;
                        const unsigned ry = (swapped ? bx : by) ^ mirrored;
                        digits = digits << 2 | ((3 * rx) ^ ry);
                        if (ry == 0) {
                            mirrored ^= rx;
                            swapped ^= 1;
                        }
                    }
                    entry[state << 8 | xs << 4 | ys] =
                        static_cast<std::uint16_t>(digits | (swapped | mirrored << 1) << 8);
                }
    }
};

// Position of (x, y) along the Hilbert curve over the square of side
// 2^levels (both below it). The levels are taken four at a time from the top;
// each zero level added above swaps once, so the start state undoes them.
std::uint32_t hilbert_index(const HilbertTable& table, unsigned levels, std::uint32_t x,
                            std::uint32_t y) {
    const unsigned padded = (levels + 3) & ~3u;
    unsigned state = (padded - levels) & 1;
    std::uint32_t d = 0;
    for (int shift = static_cast<int>(padded) - 4; shift >= 0; shift -= 4) {
        const unsigned e = table.entry[state << 8 | ((x >> shift) & 15) << 4 | ((y >> shift) & 15)];
        d = d << 8 | (e & 0xff);
        state = e >> 8;
    }
    return d;
}
} // namespace

void hilbert_order(std::vector<cv::Point>& points) {
    static const HilbertTable table;
    std::uint32_t top = 0;
    for (const cv::Point& p : points)
        top = std::max(top, static_cast<std::uint32_t>(std::max(p.x, p.y) & 0xffff));
    unsigned levels = 0;
    while ((1u << levels) <= top)
        ++levels;
    // Key (below 2^32) above, index below, sorted by the key bits alone, 11 at
    // a time from the lowest: the sort is stable, so equal keys keep their
    // index order. Equal keys are equal points (after the 16-bit mask), so the
    // repeats are neighbours.
    thread_local std::vector<std::uint64_t> keyed, spare;
    thread_local std::vector<cv::Point> sorted;
    const std::size_t n = points.size();
    keyed.resize(n);
    spare.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Point& p = points[i];
        keyed[i] =
            std::uint64_t(hilbert_index(table, levels, static_cast<std::uint32_t>(p.x) & 0xffff,
                                        static_cast<std::uint32_t>(p.y) & 0xffff))
                << 32 |
            i;
    }
    constexpr int kBits = 11;
    std::array<std::uint32_t, 1u << kBits> count;
    for (unsigned shift = 32; shift < 32 + 2 * levels; shift += kBits) {
        count.fill(0);
        for (const std::uint64_t k : keyed)
            ++count[(k >> shift) & ((1u << kBits) - 1)];
        std::uint32_t sum = 0;
        for (std::uint32_t& c : count) {
            const std::uint32_t here = c;
            c = sum;
            sum += here;
        }
        for (const std::uint64_t k : keyed)
            spare[count[(k >> shift) & ((1u << kBits) - 1)]++] = k;
        keyed.swap(spare);
    }
    sorted.clear();
    for (const std::uint64_t k : keyed) {
        const cv::Point& p = points[k & 0xffffffffu];
        if (sorted.empty() || sorted.back() != p)
            sorted.push_back(p);
    }
    points.assign(sorted.begin(), sorted.end());
}

} // namespace lumivane::effects
