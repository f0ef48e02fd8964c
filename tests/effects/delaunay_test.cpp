/*
 * Compares the Delaunay triangulation used by the polygon mesh with cv::Subdiv2D, and its
 * insertion order with a plainly written one. Triangles from both sides become sorted keys in
 * sets, so vertex order and list order drop out, and a difference is accepted just where four
 * points share a circle. Later tests cover the mesh drawing and the banded run, which must give
 * what the full triangle list gives after filtering. Where a mesh is drawn and its points are also
 * fetched separately, two generators start from one seed, since otherwise the point sets would
 * differ.
 */
#include "effects/delaunay.h"
#include "effects/polygon_mesh.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace lumivane::effects;

namespace {

using Key = std::array<int, 6>;

// A triangle as its sorted vertex list, so that both sides compare whatever
// their vertex order.
Key key_of(const cv::Vec6f& t) {
    // The casts lose nothing, since the points inserted are integers and the frames used here are
    // far below the 2^24 up to which a float holds them exactly. Pairs sort by x, then y.
    std::array<std::pair<int, int>, 3> v{
        {{int(t[0]), int(t[1])}, {int(t[2]), int(t[3])}, {int(t[4]), int(t[5])}}};
    std::sort(v.begin(), v.end());
    return {v[0].first, v[0].second, v[1].first, v[1].second, v[2].first, v[2].second};
}

// Keeps the triangles whose three vertices lie in the frame. A subdivision starts from helper
// vertices far outside it, and triangles hanging on those are no part of the answer. The upper
// bounds are exclusive, so x = w is already outside.
std::set<Key> inside_only(const std::vector<cv::Vec6f>& tris, int w, int h) {
    std::set<Key> out;
    for (const auto& t : tris) {
        bool inside = true;
        for (int k = 0; k < 3; ++k)
            inside =
                inside && t[2 * k] >= 0 && t[2 * k] < w && t[2 * k + 1] >= 0 && t[2 * k + 1] < h;
        if (inside)
            out.insert(key_of(t));
    }
    return out;
}

// What the subdivision of the image library gives for the same points.
std::set<Key> reference(const std::vector<cv::Point>& pts, int w, int h) {
    cv::Subdiv2D subdiv(cv::Rect(0, 0, w, h));
    for (const auto& p : pts) {
        // insert throws for a point outside the rectangle; such a point is left out of the
        // reference. Inserting a repeated point adds no new vertex, so duplicates need no handling
        // here.
        try {
            subdiv.insert(cv::Point2f(float(p.x), float(p.y)));
        } catch (const cv::Exception&) {
        }
    }
    std::vector<cv::Vec6f> tris;
    subdiv.getTriangleList(tris);
    return inside_only(tris, w, h);
}

std::set<Key> ours(const std::vector<cv::Point>& pts, int w, int h) {
    std::vector<cv::Vec6f> tris;
    // Goes through the same inside_only as the reference, so that both sides are cut down by one
    // rule.
    delaunay_triangles(pts, w, h, tris);
    return inside_only(tris, w, h);
}

// d strictly inside (> 0), on (0) or outside (< 0) the circle through a, b, c.
long double circle_side(cv::Point a, cv::Point b, cv::Point c, cv::Point d) {
    // The usual in-circle determinant, taken relative to d. Its sign depends on whether a, b, c
    // turn one way or the other, so it is corrected by the turn. For a (0,0), b (2,0), c (0,2) the
    // turn is 4; d = (1,1) gives 8, inside, and d = (2,2) gives -32 + 16 + 16 = 0, on the circle.
    // The exact zero matters, as callers test for it: on the large frames the products can pass
    // 2^53, where a double starts to round, hence long double.
    const long double adx = a.x - d.x, ady = a.y - d.y, bdx = b.x - d.x, bdy = b.y - d.y,
                      cdx = c.x - d.x, cdy = c.y - d.y;
    const long double det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
                            (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
                            (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
    const long double turn =
        (b.x - a.x) * (long double)(c.y - a.y) - (b.y - a.y) * (long double)(c.x - a.x);
    return turn > 0 ? det : -det;
}

// A difference between the two is allowed only where four points share a
// circle: each triangle found by one side alone has a fourth point on its circle.
void expect_same_up_to_cocircular(const std::vector<cv::Point>& pts, int w, int h,
                                  const std::string& name) {
    const auto a = ours(pts, w, h), b = reference(pts, w, h);
    // Cutting a four-point circle along its other diagonal swaps two triangles for two others, so
    // the counts must agree even where the triangles do not.
    EXPECT_EQ(a.size(), b.size()) << name;
    std::vector<Key> only_a;
    // set_difference needs sorted input, which std::set gives by iterating in key order. only_a
    // then holds our triangles that the reference lacks.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
    for (const Key& k : only_a) {
        const cv::Point p0(k[0], k[1]), p1(k[2], k[3]), p2(k[4], k[5]);
        bool shared = false;
        // The three corners are left out because they lie on their own circle and would make the
        // test pass for every triangle.
        for (const auto& q : pts)
            if (q != p0 && q != p1 && q != p2 && circle_side(p0, p1, p2, q) == 0)
                shared = true;
        EXPECT_TRUE(shared) << name << ": triangle (" << k[0] << "," << k[1] << ") (" << k[2] << ","
                            << k[3] << ") (" << k[4] << "," << k[5]
                            << ") differs without a shared circle";
    }
}

// No point lies strictly inside the circle of any triangle.
void expect_delaunay(const std::vector<cv::Point>& pts, int w, int h, const std::string& name) {
    for (const Key& k : ours(pts, w, h)) {
        const cv::Point p0(k[0], k[1]), p1(k[2], k[3]), p2(k[4], k[5]);
        // Zero is accepted, both for the triangle's own corners and for ties. ASSERT_LE returns
        // from this helper at the first failure; the calling test goes on with its next case. The
        // cost is triangles times points, which limits how large a set is practical here.
        for (const auto& q : pts)
            ASSERT_LE(circle_side(p0, p1, p2, q), 0) << name;
    }
}

// Points inside the frame, possibly with repeats. A seed gives the same set from run to run, but
// the distribution's output is not fixed by the standard, so another standard library may give
// different points.
std::vector<cv::Point> random_points(int n, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> x(0, w - 1), y(0, h - 1);
    std::vector<cv::Point> pts;
    for (int i = 0; i < n; ++i)
        pts.emplace_back(x(rng), y(rng));
    return pts;
}

} // namespace

TEST(Delaunay, MatchesTheSubdivisionOnPointTables) {
    const int w = 320, h = 180;
    struct Case {
        std::string name;
        std::vector<cv::Point> pts;
    };
    std::vector<Case> cases;
    {
        // Each 12-pixel cell has its four corners on one circle, so either diagonal is a correct
        // answer and the tie rule of the comparison is put to work.
        std::vector<cv::Point> grid;
        for (int y = 0; y < h; y += 12)
            for (int x = 0; x < w; x += 12)
                grid.emplace_back(x, y);
        cases.push_back({"regular grid", grid});
    }
    cases.push_back({"random", random_points(800, w, h, 7)});
    // This case and the one after it are looked up below as cases[2] and cases[3]; inserting a
    // case before them would shift those indexes.
    cases.push_back({"collinear", {{10, 10}, {20, 20}, {30, 30}, {40, 40}, {50, 50}}});
    {
        auto dup = random_points(200, w, h, 3);
        auto copy = dup;
        dup.insert(dup.end(), copy.begin(), copy.end());
        cases.push_back({"duplicates", dup});
    }
    {
        std::vector<cv::Point> edge{{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
        // Both loops start at 0 and so add some corners a second time. The rest are long collinear
        // runs on the border itself, where the hull coincides with the frame.
        for (int x = 0; x < w; x += 23) {
            edge.emplace_back(x, 0);
            edge.emplace_back(x, h - 1);
        }
        for (int y = 0; y < h; y += 17) {
            edge.emplace_back(0, y);
            edge.emplace_back(w - 1, y);
        }
        auto inner = random_points(60, w, h, 11);
        edge.insert(edge.end(), inner.begin(), inner.end());
        cases.push_back({"frame edge", edge});
    }
    cases.push_back({"three points", {{5, 5}, {100, 7}, {40, 90}}});
    // The first four points are one pixel off a straight line. The circle through (60,101),
    // (110,100) and (160,101) has radius (50 * 50 + 1) / 2 = 1250.5, several times the frame, so
    // whether such a flat hull triangle appears can depend on how far out the helper vertices lie.
    cases.push_back({"thin hull", {{10, 100}, {60, 101}, {110, 100}, {160, 101}, {60, 20}}});

    for (const auto& c : cases) {
        expect_same_up_to_cocircular(c.pts, w, h, c.name);
        expect_delaunay(c.pts, w, h, c.name);
    }
    EXPECT_TRUE(ours(cases[2].pts, w, h).empty()); // collinear points: no triangle

    // The insertion order keeps every distinct point once.
    auto ordered = cases[3].pts;
    hilbert_order(ordered);
    const std::set<std::pair<int, int>> distinct = [&] {
        std::set<std::pair<int, int>> d;
        for (const auto& p : cases[3].pts)
            d.insert({p.x, p.y});
        return d;
    }();
    // Equal size and equal set together mean that no point is lost and none is repeated; either
    // check alone would miss one of the two.
    EXPECT_EQ(ordered.size(), distinct.size());
    std::set<std::pair<int, int>> seen;
    for (const auto& p : ordered)
        seen.insert({p.x, p.y});
    EXPECT_EQ(seen, distinct);
}

TEST(Delaunay, MatchesTheSubdivisionOnCrowdedTiedAndLargeSets) {
    struct Case {
        std::string name;
        int w, h;
        std::vector<cv::Point> pts;
    };
    std::vector<Case> cases;
    {
        // Many repeats, collinear runs and shared circles in a tiny box.
        auto crowded = random_points(300, 12, 12, 5);
        for (auto& p : crowded)
            p += cv::Point(150, 80);
        cases.push_back({"crowded box", 320, 180, crowded});
    }
    {
        // The integer points of one circle round its centre, and a few inside.
        std::vector<cv::Point> ring{{160, 90}, {158, 93}, {163, 88}};
        for (int dx = -25; dx <= 25; ++dx)
            for (int dy = -25; dy <= 25; ++dy)
                if (dx * dx + dy * dy == 625)
                    ring.emplace_back(160 + dx, 90 + dy);
        cases.push_back({"one circle", 320, 180, ring});
    }
    {
        // The mesh's own kind of set: a jittered grid, corners included.
        std::mt19937 rng(13);
        std::uniform_int_distribution<int> off(-3, 3);
        std::vector<cv::Point> grid{{0, 0}, {319, 0}, {0, 179}, {319, 179}};
        for (int y = 0; y < 180; y += 8)
            for (int x = 0; x < 320; x += 8)
                grid.emplace_back(std::clamp(x + off(rng), 0, 319),
                                  std::clamp(y + off(rng), 0, 179));
        cases.push_back({"jittered grid", 320, 180, grid});
    }
    // Frames large enough that the far outer vertices need the wide arithmetic.
    cases.push_back({"large frame", 20000, 9000, random_points(2000, 20000, 9000, 17)});
    cases.push_back({"large frame, thin hull",
                     30000,
                     30000,
                     {{10, 15000},
                      {15000, 15001},
                      {29990, 15000},
                      {15000, 14000},
                      {7000, 15000},
                      {22000, 15001}}});
    for (const auto& c : cases) {
        std::vector<cv::Point> ordered = c.pts;
        hilbert_order(ordered);
        // The order of insertion may change the work done but not the validity of the result, so
        // both orders go through the same two checks. The first still holds the repeats, which the
        // curve order has removed.
        const std::pair<std::string, std::vector<cv::Point>> orders[] = {
            {c.name, c.pts}, {c.name + ", curve order", ordered}};
        for (const auto& [name, pts] : orders) {
            expect_same_up_to_cocircular(pts, c.w, c.h, name);
            expect_delaunay(pts, c.w, c.h, name);
        }
    }
}

TEST(Delaunay, TheMeshDrawsWhatTheSubdivisionWouldOnMasks) {
    const int w = 640, h = 360;
    cv::Mat body(h, w, CV_8UC1, cv::Scalar(0));
    cv::ellipse(body, {w / 2, h / 2 + 40}, {120, 170}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::circle(body, {w / 2, 90}, 60, cv::Scalar(255), cv::FILLED);
    cv::Mat full(h, w, CV_8UC1, cv::Scalar(255));
    cv::Mat corner(h, w, CV_8UC1, cv::Scalar(0));
    cv::rectangle(corner, {0, 0}, {200, 150}, cv::Scalar(255), cv::FILLED);
    struct Case {
        const char* name;
        cv::Mat mask;
        double edge_max;
    } cases[] = {{"body, fine", body, 8},
                 {"body, coarse", body, 30},
                 {"full", full, 8},
                 {"corner", corner, 14}};
    for (const auto& c : cases) {
        const MeshParams p{w, h, 4, c.edge_max};
        const MeshGrid g = mesh_grid(p);
        // Must have the same seed as rng_draw below. It is a separate generator because fetching
        // the points advances it, and a shared one would give the drawing other points.
        MeshRng rng_points(5);
        std::vector<cv::Point> pts;
        mesh_points(c.mask, p, rng_points, pts);
        ASSERT_GE(pts.size(), 3u) << c.name;
        expect_same_up_to_cocircular(pts, w, h, c.name);

        // The drawing: the mesh against the reference triangles through the
        // same filter. Pixels may differ only on the lines of kept triangles
        // that one side has and the other not, which the check above found to
        // be the two ways of cutting a shared circle.
        cv::Mat drawn(h, w, CV_8UC3, cv::Scalar::all(0));
        MeshRng rng_draw(5);
        draw_polygon_mesh(drawn, c.mask, p, rng_draw);
        // Applies the mesh's own filter to a set of keys, so that the reference triangles are
        // thinned by the same rule as the drawn ones. tri is just a buffer that the filter fills.
        auto kept_of = [&](const std::set<Key>& tris) {
            std::set<Key> kept;
            std::vector<cv::Point> tri;
            for (const Key& k : tris)
                if (mesh_keep_triangle(cv::Vec6f(k[0], k[1], k[2], k[3], k[4], k[5]), g, w, h, tri))
                    kept.insert(k);
            return kept;
        };
        auto draw = [&](const std::vector<Key>& tris, cv::Mat& into) {
            std::vector<std::vector<cv::Point>> polys;
            for (const Key& k : tris)
                polys.push_back({{k[0], k[1]}, {k[2], k[3]}, {k[4], k[5]}});
            // LINE_8 has no soft edges and the colour is the same throughout, so the order in
            // which triangles are drawn does not show in the picture.
            if (!polys.empty())
                cv::polylines(into, polys, true, p.color, 1, cv::LINE_8);
        };
        const std::set<Key> ref_kept = kept_of(reference(pts, w, h));
        const std::set<Key> our_kept = kept_of(ours(pts, w, h));
        cv::Mat expected(h, w, CV_8UC3, cv::Scalar::all(0));
        draw({ref_kept.begin(), ref_kept.end()}, expected);
        std::vector<Key> differing;
        // Triangles kept on one side and missing on the other, in either direction.
        std::set_symmetric_difference(ref_kept.begin(), ref_kept.end(), our_kept.begin(),
                                      our_kept.end(), std::back_inserter(differing));
        cv::Mat allowed(h, w, CV_8UC3, cv::Scalar::all(0));
        draw(differing, allowed);
        cv::Mat diff, grey, allowed_grey;
        cv::absdiff(drawn, expected, diff);
        cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(allowed, allowed_grey, cv::COLOR_BGR2GRAY);
        // Clears the difference under the lines of the differing triangles; what remains must be
        // zero. The grey step is there because countNonZero and the mask take a single channel.
        grey.setTo(0, allowed_grey);
        EXPECT_EQ(cv::countNonZero(grey), 0) << c.name;
        // Ties are rare: most of the kept triangles are the same on both sides.
        EXPECT_LE(differing.size(), ref_kept.size() / 20 + 4) << c.name;
    }
}

namespace {
// The insertion order written the plain way: branches for the quadrant turns,
// a sort of (key, point) pairs.
std::vector<cv::Point> plain_hilbert_order(std::vector<cv::Point> points) {
    // n becomes the smallest power of two above the coordinates: 7 gives 8, and 65535 gives 65536.
    // It stays 1 if they are all zero; then the loop in index does not run and the key is 0.
    std::uint32_t n = 1;
    for (const cv::Point& p : points)
        while (n <= static_cast<std::uint32_t>(std::max(p.x, p.y) & 0xffff))
            n *= 2;
    // Walks from the highest bit down, adding s * s cells for each quadrant passed. For (7,3) with
    // n = 8, s = 4 gives rx = 1, ry = 0 and quadrant 3, so d = 48; the turn makes it (4,0), and
    // the two smaller steps add nothing.
    auto index = [n](std::uint32_t x, std::uint32_t y) {
        std::uint64_t d = 0;
        for (std::uint32_t s = n / 2; s > 0; s /= 2) {
            const std::uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
            d += static_cast<std::uint64_t>(s) * s * ((3 * rx) ^ ry);
            if (ry == 0) {
                if (rx == 1) {
                    // n - 1 - x flips all the bits below n. The higher ones were already used and
                    // are not tested again, so flipping them does no harm.
                    x = n - 1 - x;
                    y = n - 1 - y;
                }
                std::swap(x, y);
            }
        }
        return d;
    };
    std::vector<std::pair<std::uint64_t, cv::Point>> keyed;
    for (const cv::Point& p : points)
        keyed.emplace_back(index(static_cast<std::uint32_t>(p.x) & 0xffff,
                                 static_cast<std::uint32_t>(p.y) & 0xffff),
                           p);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<cv::Point> out;
    // Equal points have equal keys and stand next to each other after the sort, so comparing with
    // the last one written is enough to drop repeats.
    for (const auto& [key, p] : keyed)
        if (out.empty() || out.back() != p)
            out.push_back(p);
    return out;
}
} // namespace

TEST(Delaunay, InsertionOrderIsThePlainHilbertOrder) {
    std::vector<cv::Point> grid;
    for (int y = 0; y < 720; y += 8)
        for (int x = 0; x < 1280; x += 8)
            grid.emplace_back(x, y);
    auto doubled = random_points(500, 1280, 720, 3);
    doubled.insert(doubled.end(), doubled.begin(), doubled.begin() + 200);
    const struct {
        const char* name;
        std::vector<cv::Point> pts;
    } cases[] = {{"empty", {}},
                 {"one point", {{7, 3}}},
                 {"grid of the full frame", grid},
                 {"random with repeats", doubled},
                 {"far corner", {{65535, 65535}, {0, 0}, {65535, 0}, {0, 65535}, {32768, 1}}}};
    for (const auto& c : cases) {
        auto got = c.pts;
        hilbert_order(got);
        EXPECT_EQ(got, plain_hilbert_order(c.pts)) << c.name;
    }
}

TEST(Delaunay, CornersAreTheTrianglesInTheSameOrder) {
    // Here the sequence itself is compared, without keys or sets: triangle i owns corners 3 * i to
    // 3 * i + 2, in the same vertex order as the float list.
    const auto pts = random_points(400, 640, 360, 21);
    std::vector<cv::Vec6f> tris;
    std::vector<cv::Point> corners;
    delaunay_triangles(pts, 640, 360, tris);
    delaunay_corners(pts, 640, 360, corners);
    // An assertion rather than an expectation, because the loop below would index past the end of
    // a shorter list.
    ASSERT_EQ(corners.size(), 3 * tris.size());
    for (std::size_t i = 0; i < tris.size(); ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(corners[3 * i + k], cv::Point(int(tris[i][2 * k]), int(tris[i][2 * k + 1])));
}

TEST(Delaunay, TheMeshDrawingIsTheTriangleListThroughTheFilter) {
    // The drawing path on integer corners against the triangle list, the
    // per-triangle filter and one polyline per kept triangle.
    const int w = 1280, h = 720;
    cv::Mat body(h, w, CV_8UC1, cv::Scalar(0));
    cv::ellipse(body, {w / 2, h / 2 + 70}, {260, 330}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::circle(body, {w / 2, 180}, 120, cv::Scalar(255), cv::FILLED);
    const cv::Mat full(h, w, CV_32FC1, cv::Scalar(1.0f));
    const struct {
        const char* name;
        cv::Mat mask;
        double edge_min, edge_max;
    } cases[] = {{"full, densest", full, 10, 8},
                 {"full, coarse", full, 10, 30},
                 {"body, fine", body, 4, 8},
                 {"body, nothing passes", body, 40, 8}};
    for (const auto& c : cases) {
        const MeshParams p{w, h, c.edge_min, c.edge_max};
        // Two generators with one seed: the drawing and the separate mesh_points call must see the
        // same random sequence.
        MeshRng rng_draw(9), rng_points(9);
        cv::Mat drawn(h, w, CV_8UC3, cv::Scalar::all(0));
        const MeshStats stats = draw_polygon_mesh(drawn, c.mask, p, rng_draw);

        std::vector<cv::Point> pts;
        mesh_points(c.mask, p, rng_points, pts);
        std::vector<cv::Vec6f> tris;
        delaunay_triangles(pts, w, h, tris);
        const MeshGrid g = mesh_grid(p);
        std::vector<std::vector<cv::Point>> kept;
        std::vector<cv::Point> tri;
        for (const auto& t : tris)
            if (mesh_keep_triangle(t, g, w, h, tri))
                kept.push_back(tri);
        cv::Mat expected(h, w, CV_8UC3, cv::Scalar::all(0));
        // With nothing kept the call is left out, and the drawing has to stay black with a
        // triangle count of 0.
        if (!kept.empty())
            cv::polylines(expected, kept, true, p.color, 1, cv::LINE_8);
        EXPECT_EQ(stats.triangles, static_cast<int>(kept.size())) << c.name;
        // No allowance for ties here: both pictures come from our own triangulation, so they must
        // agree in every pixel.
        EXPECT_EQ(cv::norm(drawn, expected, cv::NORM_INF), 0.0) << c.name;
    }
}

namespace {
// Groups a flat corner list in threes. The set swallows repeated triangles, so callers that care
// about repeats must also check the length of the list.
std::set<Key> keys_of_corners(const std::vector<cv::Point>& corners) {
    std::set<Key> out;
    for (std::size_t i = 0; i + 2 < corners.size(); i += 3)
        out.insert(key_of(cv::Vec6f(corners[i].x, corners[i].y, corners[i + 1].x, corners[i + 1].y,
                                    corners[i + 2].x, corners[i + 2].y)));
    return out;
}
} // namespace

TEST(Delaunay, OnePointSetHasOneTriangulationWhateverTheOrder) {
    // A plain grid: nearly every four neighbours share a circle.
    std::vector<cv::Point> grid;
    for (int y = 0; y < 90; y += 6)
        for (int x = 0; x < 160; x += 6)
            grid.emplace_back(x, y);
    // The ring points alone are one large tie, but with the centre present the answer is a fan
    // round it. Shuffling makes the centre arrive early or late, after a varying number of ties
    // were already cut.
    std::vector<cv::Point> ring{{80, 45}};
    for (int dx = -25; dx <= 25; ++dx)
        for (int dy = -25; dy <= 25; ++dy)
            if (dx * dx + dy * dy == 625)
                ring.emplace_back(80 + dx, 45 + dy);
    const struct {
        const char* name;
        std::vector<cv::Point> pts;
    } cases[] = {{"grid", grid}, {"one circle", ring}};
    for (const auto& c : cases) {
        const auto first = ours(c.pts, 160, 90);
        std::vector<cv::Point> shuffled = c.pts;
        std::mt19937 rng(3);
        for (int round = 0; round < 4; ++round) {
            // Shuffles the previous round's order further, so the rounds differ. The sets must be
            // identical, with no allowance for shared circles: ties have to be settled by the
            // points and not by their arrival.
            std::shuffle(shuffled.begin(), shuffled.end(), rng);
            EXPECT_EQ(ours(shuffled, 160, 90), first) << c.name << ", round " << round;
        }
        std::reverse(shuffled.begin(), shuffled.end());
        EXPECT_EQ(ours(shuffled, 160, 90), first) << c.name << ", reversed";
        expect_delaunay(c.pts, 160, 90, c.name);
    }
}

TEST(Delaunay, KeptTrianglesInBandsAreTheWholeSetsThroughTheFilter) {
    // Sets as the mesh makes them (its order, its filter) and harder ones:
    // a plain grid full of shared circles, long edges that reach over several
    // bands, and few rows.
    struct Case {
        std::string name;
        int w, h;
        std::vector<cv::Point> pts;
        // Limits on squared edge lengths, so 400 stands for 20 pixels.
        double min_sq, max_sq;
    };
    std::vector<Case> cases;
    const cv::Mat full(720, 1280, CV_8UC1, cv::Scalar(255));
    for (const double edge_max : {8.0, 13.0}) {
        MeshRng rng(11);
        const MeshParams p{1280, 720, 10, edge_max};
        std::vector<cv::Point> pts;
        mesh_points(full, p, rng, pts);
        const MeshGrid g = mesh_grid(p);
        cases.push_back({"mesh points, edge " + std::to_string(int(edge_max)), 1280, 720, pts,
                         g.min_sq, g.max_sq});
    }
    std::vector<cv::Point> grid;
    for (int y = 0; y < 720; y += 7)
        for (int x = 0; x < 1280; x += 7)
            grid.emplace_back(x, y);
    hilbert_order(grid);
    cases.push_back({"plain grid", 1280, 720, grid, 0, 400});
    auto scattered = random_points(9000, 1280, 720, 23);
    hilbert_order(scattered);
    cases.push_back({"scattered, long edges", 1280, 720, scattered, 0, 120.0 * 120.0});
    // 1e9 is far above the squared frame diagonal, 1280 * 1280 + 720 * 720 = 2156800, so no edge
    // is too long for the filter.
    cases.push_back({"scattered, any edge", 1280, 720, scattered, 0, 1e9});
    auto flat = random_points(6000, 1280, 60, 29);
    hilbert_order(flat);
    // Eight bands over 60 rows leave 7.5 rows each on average, while an edge may be 30 pixels
    // long.
    cases.push_back({"few rows", 1280, 60, flat, 4, 900});
    {
        // A flat triangle owned by the upper band, whose circle holds a point
        // of the lower band's own rows only: the upper band alone would keep it.
        std::vector<cv::Point> pts{{100, 48}, {119, 48}, {110, 46}, {110, 90}};
        auto far = random_points(3200, 680, 100, 31);
        // Moved to x = 600 and beyond, far from that circle, so these points cannot change the
        // outcome for the flat triangle.
        for (auto& p : far)
            pts.push_back(p + cv::Point(600, 0));
        hilbert_order(pts);
        cases.push_back(
            {"a flat triangle whose circle reaches past its band", 1280, 100, pts, 0, 400});
    }
    for (const auto& c : cases) {
        const TriangleFilter filter{unsigned(c.w), unsigned(c.h), c.min_sq, c.max_sq};
        std::vector<cv::Point> whole;
        delaunay_corners(c.pts, c.w, c.h, whole);
        // The whole set, triangulated in one go and then filtered, is the yardstick for each band
        // count.
        std::set<Key> expected;
        for (std::size_t i = 0; i + 2 < whole.size(); i += 3)
            if (filter.keep(&whole[i]))
                expected.insert(key_of(cv::Vec6f(whole[i].x, whole[i].y, whole[i + 1].x,
                                                 whole[i + 1].y, whole[i + 2].x, whole[i + 2].y)));
        // Two empty sets would compare equal and prove nothing.
        ASSERT_FALSE(expected.empty()) << c.name;
        for (const int bands : {1, 2, 3, 5, 8}) {
            std::vector<cv::Point> corners;
            delaunay_kept_corners(c.pts, c.w, c.h, filter, corners, bands);
            // Catches a triangle delivered by two neighbouring bands, which the set comparison on
            // the next line would hide.
            EXPECT_EQ(corners.size(), 3 * expected.size()) << c.name << ", " << bands << " bands";
            EXPECT_EQ(keys_of_corners(corners), expected) << c.name << ", " << bands << " bands";
        }
    }
}
