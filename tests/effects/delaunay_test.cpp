#include "effects/delaunay.h"
#include "effects/polygon_mesh.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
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
    std::array<std::pair<int, int>, 3> v{
        {{int(t[0]), int(t[1])}, {int(t[2]), int(t[3])}, {int(t[4]), int(t[5])}}};
    std::sort(v.begin(), v.end());
    return {v[0].first, v[0].second, v[1].first, v[1].second, v[2].first, v[2].second};
}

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
    delaunay_triangles(pts, w, h, tris);
    return inside_only(tris, w, h);
}

// d strictly inside (> 0), on (0) or outside (< 0) the circle through a, b, c.
long double circle_side(cv::Point a, cv::Point b, cv::Point c, cv::Point d) {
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
    EXPECT_EQ(a.size(), b.size()) << name;
    std::vector<Key> only_a;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
    for (const Key& k : only_a) {
        const cv::Point p0(k[0], k[1]), p1(k[2], k[3]), p2(k[4], k[5]);
        bool shared = false;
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
        for (const auto& q : pts)
            ASSERT_LE(circle_side(p0, p1, p2, q), 0) << name;
    }
}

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
        std::vector<cv::Point> grid;
        for (int y = 0; y < h; y += 12)
            for (int x = 0; x < w; x += 12)
                grid.emplace_back(x, y);
        cases.push_back({"regular grid", grid});
    }
    cases.push_back({"random", random_points(800, w, h, 7)});
    cases.push_back({"collinear", {{10, 10}, {20, 20}, {30, 30}, {40, 40}, {50, 50}}});
    {
        auto dup = random_points(200, w, h, 3);
        auto copy = dup;
        dup.insert(dup.end(), copy.begin(), copy.end());
        cases.push_back({"duplicates", dup});
    }
    {
        std::vector<cv::Point> edge{{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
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
    EXPECT_EQ(ordered.size(), distinct.size());
    std::set<std::pair<int, int>> seen;
    for (const auto& p : ordered)
        seen.insert({p.x, p.y});
    EXPECT_EQ(seen, distinct);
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
        MeshRng rng_points(5);
        std::vector<cv::Point> pts;
        mesh_points(c.mask, p, rng_points, pts);
        ASSERT_GE(pts.size(), 3u) << c.name;
        expect_same_up_to_cocircular(pts, w, h, c.name);

        // The drawing: the mesh against the reference triangles through the same filter.
        cv::Mat drawn(h, w, CV_8UC3, cv::Scalar::all(0));
        MeshRng rng_draw(5);
        draw_polygon_mesh(drawn, c.mask, p, rng_draw);
        cv::Mat expected(h, w, CV_8UC3, cv::Scalar::all(0));
        std::vector<std::vector<cv::Point>> kept;
        std::vector<cv::Point> tri;
        for (const Key& k : reference(pts, w, h)) {
            const cv::Vec6f t(k[0], k[1], k[2], k[3], k[4], k[5]);
            if (mesh_keep_triangle(t, g, w, h, tri))
                kept.push_back(tri);
        }
        cv::polylines(expected, kept, true, p.color, 1, cv::LINE_8);
        cv::Mat diff;
        cv::absdiff(drawn, expected, diff);
        cv::Mat grey;
        cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
        // Only a shared circle's other diagonal may differ: a few pixels at most.
        EXPECT_LE(cv::countNonZero(grey), 40) << c.name;
    }
}
