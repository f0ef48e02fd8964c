#include "effects/delaunay.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace lumivane::effects {

namespace {

using i64 = std::int64_t;
using i128 = __int128;

struct P {
    i64 x, y;
};

// > 0 when a, b, c turn left (counter-clockwise with y up).
i64 orient(const P& a, const P& b, const P& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// d strictly inside the circle through a, b, c (a, b, c turning left), for
// points of the picture: with differences below 2^15 every term fits 64 bits.
bool in_circle_near(const P& a, const P& b, const P& c, const P& d) {
    const i64 adx = a.x - d.x, ady = a.y - d.y;
    const i64 bdx = b.x - d.x, bdy = b.y - d.y;
    const i64 cdx = c.x - d.x, cdy = c.y - d.y;
    return (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
               (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
               (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady) >
           0;
}

// The same for any point, the far outer vertices included: the terms reach 1e18.
bool in_circle(const P& a, const P& b, const P& c, const P& d) {
    const i64 adx = a.x - d.x, ady = a.y - d.y;
    const i64 bdx = b.x - d.x, bdy = b.y - d.y;
    const i64 cdx = c.x - d.x, cdy = c.y - d.y;
    const i128 alift = i128(adx) * adx + i128(ady) * ady;
    const i128 blift = i128(bdx) * bdx + i128(bdy) * bdy;
    const i128 clift = i128(cdx) * cdx + i128(cdy) * cdy;
    const i128 det = alift * (i128(bdx) * cdy - i128(cdx) * bdy) +
                     blift * (i128(cdx) * ady - i128(adx) * cdy) +
                     clift * (i128(adx) * bdy - i128(bdx) * ady);
    return det > 0;
}

constexpr int kNone = -1;

// Vertices v turn left; n[i] is the triangle across the edge opposite v[i].
struct Tri {
    std::array<int, 3> v;
    std::array<int, 3> n;
};

class Triangulation {
public:
    Triangulation(std::size_t capacity, i64 big) {
        pts_.reserve(capacity + 3);
        tris_.reserve(2 * capacity + 8);
        // The outer triangle, listed so that it turns left.
        pts_.push_back({big, 0});
        pts_.push_back({0, big});
        pts_.push_back({-big, -big});
        if (orient(pts_[0], pts_[1], pts_[2]) < 0)
            std::swap(pts_[1], pts_[2]);
        tris_.push_back({{0, 1, 2}, {kNone, kNone, kNone}});
    }

    void insert(P p) {
        int t = locate(p);
        if (t == kNone)
            return;
        const Tri& tri = tris_[t];
        int on_edge = -1;
        for (int i = 0; i < 3; ++i) {
            const P& a = pts_[tri.v[(i + 1) % 3]];
            const P& b = pts_[tri.v[(i + 2) % 3]];
            if ((a.x == p.x && a.y == p.y) || (b.x == p.x && b.y == p.y))
                return; // a point already there
            if (orient(a, b, p) == 0)
                on_edge = i;
        }
        const int pi = static_cast<int>(pts_.size());
        pts_.push_back(p);
        if (on_edge < 0)
            split_inside(t, pi);
        else
            split_edge(t, on_edge, pi);
        legalize(pi);
        last_ = t;
    }

    void triangles(std::vector<cv::Vec6f>& out) const {
        out.clear();
        out.reserve(tris_.size());
        for (const Tri& t : tris_) {
            if (t.v[0] < 3 || t.v[1] < 3 || t.v[2] < 3)
                continue;
            const P& a = pts_[t.v[0]];
            const P& b = pts_[t.v[1]];
            const P& c = pts_[t.v[2]];
            out.emplace_back(float(a.x), float(a.y), float(b.x), float(b.y), float(c.x),
                             float(c.y));
        }
    }

private:
    // The triangle that holds p (inside or on its edges), walking from the
    // last one touched.
    int locate(const P& p) const {
        int t = last_;
        const std::size_t limit = 4 * tris_.size() + 16;
        for (std::size_t steps = 0; steps < limit; ++steps) {
            const Tri& tri = tris_[t];
            int next = kNone;
            // Start at a rotating edge so that a walk cannot circle.
            const int s = static_cast<int>(steps % 3);
            for (int k = 0; k < 3; ++k) {
                const int i = (s + k) % 3;
                if (orient(pts_[tri.v[(i + 1) % 3]], pts_[tri.v[(i + 2) % 3]], p) < 0) {
                    next = tri.n[i];
                    if (next == kNone)
                        return kNone; // outside the outer triangle
                    break;
                }
            }
            if (next == kNone)
                return t; // no edge has p outside
            t = next;
        }
        return kNone;
    }

    void set_neighbour(int t, int old_n, int new_n) {
        if (t == kNone)
            return;
        for (int& n : tris_[t].n)
            if (n == old_n) {
                n = new_n;
                return;
            }
    }

    int add(const Tri& t) {
        tris_.push_back(t);
        return static_cast<int>(tris_.size()) - 1;
    }

    // p strictly inside t: three triangles with p first.
    void split_inside(int t, int p) {
        const Tri old = tris_[t];
        const int a = old.v[0], b = old.v[1], c = old.v[2];
        const int t1 = add({{p, c, a}, {old.n[1], kNone, kNone}});
        const int t2 = add({{p, a, b}, {old.n[2], kNone, kNone}});
        tris_[t] = {{p, b, c}, {old.n[0], t1, t2}};
        tris_[t1].n[1] = t2;
        tris_[t1].n[2] = t;
        tris_[t2].n[1] = t;
        tris_[t2].n[2] = t1;
        set_neighbour(old.n[1], t, t1);
        set_neighbour(old.n[2], t, t2);
        stack_.push_back(t);
        stack_.push_back(t1);
        stack_.push_back(t2);
    }

    // p on the edge opposite v[e] of t: t and its neighbour become four.
    void split_edge(int t, int e, int p) {
        const Tri old = tris_[t];
        const int a = old.v[e], b = old.v[(e + 1) % 3], c = old.v[(e + 2) % 3];
        const int u = old.n[e];
        // t: a, b, c with p on b-c. u holds c, b and d.
        const Tri uo = tris_[u];
        int f = 0;
        while (uo.n[f] != t)
            ++f;
        const int d = uo.v[f];
        const int n_ab = old.n[(e + 2) % 3]; // across a-b
        const int n_ca = old.n[(e + 1) % 3]; // across c-a
        // In u, d is opposite c-b; the edge b-d is opposite c, d-c opposite b.
        int ib = 0, ic = 0;
        for (int k = 0; k < 3; ++k) {
            if (uo.v[k] == b)
                ib = k;
            if (uo.v[k] == c)
                ic = k;
        }
        const int n_bd = uo.n[ic];
        const int n_dc = uo.n[ib];

        // t -> (p, c, a), u -> (p, a, b) ... then the two on u's side.
        const int t2 = add({{p, a, b}, {n_ab, kNone, kNone}});
        const int u2 = add({{p, d, c}, {n_dc, kNone, kNone}});
        tris_[t] = {{p, c, a}, {n_ca, t2, u2}};
        tris_[u] = {{p, b, d}, {n_bd, u2, t2}};
        tris_[t2].n[1] = u;
        tris_[t2].n[2] = t;
        tris_[u2].n[1] = t;
        tris_[u2].n[2] = u;
        set_neighbour(n_ab, t, t2);
        set_neighbour(n_dc, u, u2);
        stack_.push_back(t);
        stack_.push_back(t2);
        stack_.push_back(u);
        stack_.push_back(u2);
    }

    // Every triangle on the stack has the new point first; its far edge is
    // flipped while the vertex across it lies inside its circle.
    void legalize(int p) {
        while (!stack_.empty()) {
            const int t = stack_.back();
            stack_.pop_back();
            Tri& tr = tris_[t];
            if (tr.v[0] != p)
                continue;
            const int u = tr.n[0];
            if (u == kNone)
                continue;
            const int b = tr.v[1], c = tr.v[2];
            Tri& ur = tris_[u];
            int f = 0;
            while (ur.n[f] != t)
                ++f;
            const int d = ur.v[f];
            const bool outer = b < 3 || c < 3 || d < 3;
            if (!(outer ? in_circle(pts_[p], pts_[b], pts_[c], pts_[d])
                        : in_circle_near(pts_[p], pts_[b], pts_[c], pts_[d])))
                continue;
            // u holds c, b, d: n across b-d and across d-c.
            int ib = 0, ic = 0;
            for (int k = 0; k < 3; ++k) {
                if (ur.v[k] == b)
                    ib = k;
                if (ur.v[k] == c)
                    ic = k;
            }
            const int n_bd = ur.n[ic];
            const int n_dc = ur.n[ib];
            const int n_pb = tr.n[2]; // across p-b
            const int n_cp = tr.n[1]; // across c-p
            // Flip b-c into p-d: t = (p, b, d), u = (p, d, c).
            tris_[t] = {{p, b, d}, {n_bd, u, n_pb}};
            tris_[u] = {{p, d, c}, {n_dc, n_cp, t}};
            set_neighbour(n_bd, u, t);
            set_neighbour(n_cp, t, u);
            stack_.push_back(t);
            stack_.push_back(u);
        }
    }

    std::vector<P> pts_;
    std::vector<Tri> tris_;
    std::vector<int> stack_;
    int last_ = 0;
};

} // namespace

void delaunay_triangles(const std::vector<cv::Point>& points, int w, int h,
                        std::vector<cv::Vec6f>& triangles) {
    const i64 big = 3 * static_cast<i64>(std::max({w, h, 1}));
    Triangulation tri(points.size(), big);
    for (const cv::Point& p : points)
        tri.insert({p.x, p.y});
    tri.triangles(triangles);
}

namespace {
// Position of (x, y) along the Hilbert curve over the square of side n (a
// power of two above both).
std::uint64_t hilbert_index(std::uint32_t n, std::uint32_t x, std::uint32_t y) {
    std::uint64_t d = 0;
    for (std::uint32_t s = n / 2; s > 0; s /= 2) {
        const std::uint32_t rx = (x & s) ? 1 : 0;
        const std::uint32_t ry = (y & s) ? 1 : 0;
        d += static_cast<std::uint64_t>(s) * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = n - 1 - x;
                y = n - 1 - y;
            }
            std::swap(x, y);
        }
    }
    return d;
}
} // namespace

void hilbert_order(std::vector<cv::Point>& points) {
    std::uint32_t n = 1;
    for (const cv::Point& p : points)
        while (n <= static_cast<std::uint32_t>(std::max(p.x, p.y) & 0xffff))
            n *= 2;
    std::vector<std::pair<std::uint64_t, cv::Point>> keyed;
    keyed.reserve(points.size());
    for (const cv::Point& p : points)
        keyed.emplace_back(hilbert_index(n, static_cast<std::uint32_t>(p.x) & 0xffff,
                                         static_cast<std::uint32_t>(p.y) & 0xffff),
                           p);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    points.clear();
    for (const auto& [key, p] : keyed)
        if (points.empty() || points.back() != p)
            points.push_back(p);
}

} // namespace lumivane::effects
