/*
 * Exercises the mesh effect stage by stage, then as a whole. A mask is reduced to inside or
 * outside, two edge lengths become grid spacing, jitter and squared length limits, and triangles
 * are kept or dropped by those limits. The later tests run draw_polygon_mesh on real canvases and
 * compare the returned MeshStats with the pixels drawn. Each random source has a fixed seed, and
 * grid counts are still checked exactly while triangle counts are only bounded.
 */
#include "effects/polygon_mesh.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace lumivane::effects;

TEST(PolygonMesh, InsideTestOfByteAndFloatMasks) {
    cv::Mat m8(1, 4, CV_8UC1);
    m8.at<uchar>(0) = 127;
    m8.at<uchar>(1) = 128;
    m8.at<uchar>(2) = 0;
    m8.at<uchar>(3) = 255;
    cv::Mat b;
    mesh_binary_mask(m8, b);
    EXPECT_EQ(b.at<uchar>(0), 0);
    EXPECT_EQ(b.at<uchar>(1), 255);
    EXPECT_EQ(b.at<uchar>(3), 255);

    cv::Mat mf(1, 3, CV_32FC1);
    mf.at<float>(0) = 0.5f;   // 127.5 -> 127: outside
    mf.at<float>(1) = 0.502f; // 128.01 -> 128: inside
    mf.at<float>(2) = 1.0f;
    mesh_binary_mask(mf, b);
    EXPECT_EQ(b.at<uchar>(0), 0);
    EXPECT_EQ(b.at<uchar>(1), 255);
    EXPECT_EQ(b.at<uchar>(2), 255);
    // Widening float to double is exact, so the same samples must fall on the same sides when the
    // mask arrives as doubles.
    cv::Mat md;
    mf.convertTo(md, CV_64F);
    mesh_binary_mask(md, b);
    EXPECT_EQ(b.at<uchar>(0), 0);
    EXPECT_EQ(b.at<uchar>(1), 255);

    // Around the boundary the test is exactly "alpha * 255 reaches 128".
    cv::Mat edge(1, 64, CV_32FC1);
    // 128 / 255 is about 0.50196. Stepping back 32 representable floats and then walking up
    // through 64 puts the starting value at index 32, so a disagreement of a single float step at
    // the boundary shows up.
    float v = 128.0f / 255.0f;
    for (int i = 0; i < 32; ++i)
        v = std::nextafter(v, 0.0f);
    for (int i = 0; i < 64; ++i, v = std::nextafter(v, 1.0f))
        edge.at<float>(i) = v;
    mesh_binary_mask(edge, b);
    // The expected side is worked out in float as well, because a value just under 128 / 255 can
    // round up to 128 when multiplied. Code that replaces the multiplication by a fixed threshold
    // has to reproduce that rounding.
    for (int i = 0; i < 64; ++i) {
        const float a = edge.at<float>(i);
        EXPECT_EQ(b.at<uchar>(i), a * 255.0f >= 128.0f ? 255 : 0) << a;
    }

    // An unsupported channel count or depth is refused with an exception, not converted.
    EXPECT_THROW(mesh_binary_mask(cv::Mat(2, 2, CV_8UC3), b), std::invalid_argument);
    EXPECT_THROW(mesh_binary_mask(cv::Mat(2, 2, CV_16UC1), b), std::invalid_argument);
}

TEST(PolygonMesh, GridSpacingJitterAndLimits) {
    // The expected jitters are 45 % of the spacing with the fraction dropped: 150 gives 67.5, so
    // 67. The upper limit is 2.5 times edge_max, stored squared: 30 gives 75 px, so 5625. Spacing
    // loses the fraction of 30.7, but the limit keeps it, at 76.75 px.
    struct Case {
        double edge_min, edge_max;
        int spacing, jitter;
        double max_sq;
    } cases[] = {
        {10, 30, 30, 13, 5625}, // 13.5 -> 13
        {10, 3, 8, 3, 56.25},   // spacing floor 8, limit 7.5 px
        {10, 150.0, 150, 67, 140625},
        {10, 30.7, 30, 13, 30.7 * 2.5 * 30.7 * 2.5},
    };
    for (const auto& c : cases) {
        MeshGrid g = mesh_grid({1280, 720, c.edge_min, c.edge_max});
        EXPECT_EQ(g.spacing, c.spacing) << c.edge_max;
        EXPECT_EQ(g.jitter, c.jitter) << c.edge_max;
        EXPECT_DOUBLE_EQ(g.max_sq, c.max_sq) << c.edge_max;
        EXPECT_DOUBLE_EQ(g.min_sq, c.edge_min * c.edge_min);
    }
}

TEST(PolygonMesh, TriangleFilterBoundsAreInclusive) {
    const MeshGrid g = mesh_grid({100, 100, 10, 30}); // edges 10..75 px
    std::vector<cv::Point> out;
    // Each triangle is three x, y pairs. The sides 45, 60 and 75 meet the upper limit exactly,
    // while 45 and 61 give a squared hypotenuse of 5746, over 5625. Coordinates are cut towards
    // zero before the frame check, which is why -0.5 is accepted; rounding down would make it -1
    // and reject it.
    struct Case {
        cv::Vec6f t;
        bool kept;
    } cases[] = {
        {{0, 0, 10, 0, 0, 20}, true},  // shortest edge exactly 10
        {{0, 0, 9, 0, 0, 20}, false},  // 9 < 10
        {{0, 0, 75, 0, 0, 40}, false}, // hypotenuse 85 > 75
        {{0, 0, 45, 0, 0, 60}, true},  // hypotenuse exactly 75
        {{0, 0, 45, 0, 0, 61}, false},
        {{10.9f, 10.9f, 20.9f, 10.2f, 10.5f, 30.99f}, true}, // truncated to (10,10),(20,10),(10,30)
        {{89, 89, 99, 89, 89, 99}, true},                    // row and column w - 1 accepted
        {{90, 90, 100, 90, 90, 99}, false},                  // a vertex on column w
        {{-1, 0, 10, 0, 0, 20}, false},
        {{-0.5f, 0, 10, 0, 0, 20}, true}, // -0.5 truncates to 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mesh_keep_triangle(c.t, g, 100, 100, out), c.kept)
            << c.t[0] << "," << c.t[1] << " " << c.t[2] << "," << c.t[3] << " " << c.t[4] << ","
            << c.t[5];
    }
    // The loop looks only at the verdict, so the vertices are checked here. The vector has already
    // been through ten calls, and equality with exactly three points shows that an accepted
    // triangle replaces the old contents instead of adding to them.
    ASSERT_TRUE(mesh_keep_triangle({10.9f, 10.9f, 20.9f, 10.2f, 10.5f, 30.99f}, g, 100, 100, out));
    EXPECT_EQ(out, (std::vector<cv::Point>{{10, 10}, {20, 10}, {10, 30}}));
}

TEST(PolygonMesh, EmptyOrTinySilhouettesLeaveTheCanvasBlack) {
    MeshRng rng(1);
    // This canvas is never cleared between the calls below, so each black check also covers the
    // earlier draws onto it.
    cv::Mat canvas(720, 1280, CV_8UC3, cv::Scalar::all(0));
    MeshStats s = draw_polygon_mesh(canvas, cv::Mat(720, 1280, CV_8UC1, cv::Scalar(0)),
                                    {1280, 720, 10, 30}, rng);
    EXPECT_EQ(s.triangles, 0);
    EXPECT_EQ(cv::countNonZero(canvas.reshape(1)), 0);

    // One 2 x 2 region off the grid: fewer than 3 points in all.
    cv::Mat tiny(720, 1280, CV_8UC1, cv::Scalar(0));
    tiny(cv::Rect(31, 31, 1, 1)).setTo(255);
    s = draw_polygon_mesh(canvas, tiny, {1280, 720, 10, 30}, rng);
    EXPECT_EQ(s.grid_points, 0);
    EXPECT_LT(s.outline_points, 3);
    EXPECT_EQ(cv::countNonZero(canvas.reshape(1)), 0);

    // Right after a full mesh on the same thread: nothing of it is drawn again.
    cv::Mat full_canvas(720, 1280, CV_8UC3, cv::Scalar::all(0));
    s = draw_polygon_mesh(full_canvas, cv::Mat(720, 1280, CV_8UC1, cv::Scalar(255)),
                          {1280, 720, 10, 30}, rng);
    // Without triangles in the full mesh there would be nothing to leak into the next call, and
    // the loop below would prove nothing.
    ASSERT_GT(s.triangles, 0);
    for (const cv::Mat& after : {cv::Mat(720, 1280, CV_8UC1, cv::Scalar(0)), tiny}) {
        s = draw_polygon_mesh(canvas, after, {1280, 720, 10, 30}, rng);
        EXPECT_EQ(s.triangles, 0);
        EXPECT_EQ(cv::countNonZero(canvas.reshape(1)), 0);
    }
}

TEST(PolygonMesh, FullModeCoversTheFrameWithAGridAndOnlyDrawsTheColour) {
    // Grid points per axis are the frame size divided by the spacing, rounded up: 1280 / 30 =
    // 42.67 gives 43 columns and 720 / 30 gives 24 rows. With edge_max 8 the limit is 20 px, still
    // above the minimum of 10, so triangles can pass.
    struct Case {
        double edge_max;
        int grid_points;
    } cases[] = {{30, 43 * 24}, {8, 160 * 90}};
    for (const auto& c : cases) {
        MeshRng rng(7);
        cv::Mat canvas(720, 1280, CV_8UC3, cv::Scalar::all(0));
        cv::Mat ones(720, 1280, CV_32FC1, cv::Scalar(1.0f));
        MeshStats s = draw_polygon_mesh(canvas, ones, {1280, 720, 10, c.edge_max}, rng);
        EXPECT_EQ(s.grid_points, c.grid_points) << c.edge_max;
        EXPECT_EQ(s.outline_points, 4) << "the frame's edge rectangle";
        EXPECT_GT(s.triangles, 0);
        // Every pixel is sorted into line colour, black or anything else. A blended edge pixel
        // would land in the last group, which must stay empty.
        int other = 0, lines = 0;
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) {
                const cv::Vec3b v = canvas.at<cv::Vec3b>(y, x);
                if (v == cv::Vec3b(234, 58, 2))
                    ++lines;
                else if (v != cv::Vec3b(0, 0, 0))
                    ++other;
            }
        EXPECT_GT(lines, 1000);
        EXPECT_EQ(other, 0) << "1 px lines without anti-aliasing, default colour";
    }
}

TEST(PolygonMesh, NoTriangleCanPassWhenTheLimitsCross) {
    MeshRng rng(3);
    cv::Mat canvas(360, 640, CV_8UC3, cv::Scalar::all(0));
    cv::Mat ones(360, 640, CV_32FC1, cv::Scalar(1.0f));
    MeshStats s = draw_polygon_mesh(canvas, ones, {640, 360, 40, 8}, rng); // 40 > 2.5 x 8
    // Enough distinct points exist, so it is the length limits, at least 40 px and at most 20 px,
    // that leave no triangles, not a lack of input.
    EXPECT_GT(s.unique_points, 3);
    EXPECT_EQ(s.triangles, 0);
    EXPECT_EQ(cv::countNonZero(canvas.reshape(1)), 0);
}

TEST(PolygonMesh, EdgeModeFollowsTheSilhouette) {
    MeshRng rng(11);
    cv::Mat mask(360, 640, CV_8UC1, cv::Scalar(0));
    cv::circle(mask, {320, 180}, 120, cv::Scalar(255), cv::FILLED);
    cv::Mat canvas(360, 640, CV_8UC3, cv::Scalar::all(0));
    MeshStats s = draw_polygon_mesh(canvas, mask, {640, 360, 10, 30, cv::Scalar(10, 200, 30)}, rng);
    EXPECT_GT(s.outline_points, 3);
    EXPECT_GT(s.triangles, 10);
    // Lines stay within the circle's reach (grid points move at most 13 px).
    cv::Mat drawn;
    // Equal lower and upper bounds select exactly the requested colour, so the box below encloses
    // the mesh lines alone.
    cv::inRange(canvas, cv::Scalar(10, 200, 30), cv::Scalar(10, 200, 30), drawn);
    cv::Rect box = cv::boundingRect(drawn);
    // The circle spans columns 200 to 440. Adding the 13 px of jitter and one pixel of slack gives
    // the bounds 186 and 454.
    EXPECT_GE(box.x, 320 - 120 - 14);
    EXPECT_LE(box.x + box.width, 320 + 120 + 14);
    cv::Mat any;
    cv::cvtColor(canvas, any, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(drawn), cv::countNonZero(any)) << "only the chosen colour";
}

// The mesh's own line walk draws cv::line's pixels: every direction, the
// axes and diagonals, points and the canvas's far edges, in a canvas that is a
// window of a wider picture.
TEST(PolygonMesh, MeshLinesAreTheLinesOfTheLibrary) {
    // The window is 64 pixels wide inside rows of 80, so consecutive rows are 240 bytes apart, not
    // 192. A line walk that steps by the window's width would go astray. Comparing the whole wide
    // pictures also catches pixels written beside the window.
    cv::Mat wide(48, 80, CV_8UC3, cv::Scalar::all(0)), wide_expected = wide.clone();
    cv::Mat canvas = wide(cv::Rect(5, 0, 64, 48));
    cv::Mat expected = wide_expected(cv::Rect(5, 0, 64, 48));
    const cv::Vec3b colour(234, 58, 2);
    cv::RNG rng(17);
    std::vector<std::pair<cv::Point, cv::Point>> segments;
    const cv::Point centre(32, 24);
    // The 41 x 41 offsets cover each slope and direction within 20 px, including the zero offset,
    // where a segment is a single point.
    for (int dx = -20; dx <= 20; ++dx)
        for (int dy = -20; dy <= 20; ++dy)
            segments.push_back({centre, centre + cv::Point(dx, dy)});
    segments.push_back({{0, 0}, {63, 47}});
    segments.push_back({{63, 0}, {0, 47}});
    segments.push_back({{0, 47}, {63, 47}});
    segments.push_back({{63, 0}, {63, 47}});
    // The upper bound of uniform is exclusive, so end points stay within columns 0 to 63 and rows
    // 0 to 47. The fixed seed repeats the same segments on each run.
    for (int i = 0; i < 3000; ++i)
        segments.push_back({{rng.uniform(0, 64), rng.uniform(0, 48)},
                            {rng.uniform(0, 64), rng.uniform(0, 48)}});
    for (const auto& [a, b] : segments) {
        canvas.setTo(cv::Scalar::all(0));
        expected.setTo(cv::Scalar::all(0));
        mesh_line(canvas, a, b, colour);
        cv::line(expected, a, b, cv::Scalar(colour[0], colour[1], colour[2]), 1, cv::LINE_8);
        ASSERT_EQ(cv::norm(wide, wide_expected, cv::NORM_INF), 0) << a << " to " << b;
    }
}
