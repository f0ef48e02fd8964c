// The mesh stage's schedule and region, without a GL context.
#include "render_harness.h"

#include "render/mesh_composite.h"
#include "render/stages.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>
#include <utility>

using lumivane::common::Effect;

using namespace lumivane;

TEST(MeshLayer, RedrawSchedule) {
    // Ticks counted with the mesh on; a layer is drawn when none exists.
    EXPECT_TRUE(render::mesh_redraw_due(1, false, false));
    // The arguments are the tick count, whether a layer exists, and whether the mesh is frozen.
    // With a layer in place, the multiples of 3 are due.
    EXPECT_FALSE(render::mesh_redraw_due(1, true, false));
    EXPECT_FALSE(render::mesh_redraw_due(2, true, false));
    EXPECT_TRUE(render::mesh_redraw_due(3, true, false));
    EXPECT_TRUE(render::mesh_redraw_due(6, true, false));
    EXPECT_FALSE(render::mesh_redraw_due(7, true, false));
    // Frozen: never, not even without a layer.
    EXPECT_FALSE(render::mesh_redraw_due(3, true, true));
    EXPECT_FALSE(render::mesh_redraw_due(1, false, true));
}

TEST(MeshLayer, EdgeModeRegionIsTheSoftRimOfTheMatte) {
    cv::Mat mask(1, 6, CV_8UC1);
    const uchar v[] = {0, 1, 127, 128, 129, 255};
    // With a single row, the one-index at() walks along its columns.
    for (int i = 0; i < 6; ++i)
        mask.at<uchar>(i) = v[i];
    cv::Mat region;
    render::mesh_region(mask, false, region);
    // The rim runs from 1 to 128 inclusive; 0 is plain background and 129 upwards counts as solid
    // subject.
    const uchar want[] = {0, 255, 255, 255, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(region.at<uchar>(i), want[i]) << int(v[i]);
    render::mesh_region(mask, true, region);
    // Full mode takes every pixel, even the one whose matte is 0.
    EXPECT_EQ(cv::countNonZero(region), 6);
}

TEST(MeshLayer, StageDrawsOnScheduleAndLeavesTheFrameWithoutGl) {
    test::RenderHarness h(160, 90);
    render::RenderContext& ctx = h.stage_ctx();
    // One tick serves every call below, because the count and the cached layer live in ctx.mesh
    // and not in the tick.
    render::Tick tick;
    tick.final = cv::Mat(90, 160, CV_8UC3, cv::Scalar(100, 100, 100));
    const cv::Mat before = tick.final.clone();
    tick.live_mask = cv::Mat(90, 160, CV_8UC1, cv::Scalar(255));

    // Off: nothing counted.
    render::stages::mesh_layer(tick, ctx);
    EXPECT_EQ(ctx.mesh.mesh_tick, 0);

    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, true); });
    h.state.inputs.mesh_edges.update([](auto& m) { m.mesh_rendering_mode_full = true; });
    std::vector<int> drawn;
    const uchar* last = nullptr;
    for (int i = 1; i <= 9; ++i) {
        render::stages::mesh_layer(tick, h.stage_ctx());
        // A redraw is recognised by the layer's new address, so the stage has to put a new layer
        // in another buffer than the current one. Tick 1 draws because no layer exists yet; after
        // that 3, 6 and 9 are due.
        if (ctx.mesh.cached_mesh_layer.data != last)
            drawn.push_back(ctx.mesh.mesh_tick);
        last = ctx.mesh.cached_mesh_layer.data;
    }
    EXPECT_EQ(drawn, (std::vector<int>{1, 3, 6, 9}));
    // The layer holds lines in the mesh colour; no GL context: the frame is as it was.
    cv::Mat line_mask;
    // Equal lower and upper bounds keep the pixels of exactly this BGR colour.
    cv::inRange(ctx.mesh.cached_mesh_layer, cv::Scalar(234, 58, 2), cv::Scalar(234, 58, 2),
                line_mask);
    EXPECT_GT(cv::countNonZero(line_mask), 0);
    EXPECT_EQ(cv::norm(tick.final, before, cv::NORM_INF), 0);

    // Frozen: the layer stays; a layer of another size is dropped and, while
    // frozen, none is drawn.
    h.state.inputs.mesh_edges.update([](auto& m) { m.mesh_frozen = true; });
    // Three calls span a whole redraw interval, so without the freeze one of them would draw.
    for (int i = 0; i < 3; ++i)
        render::stages::mesh_layer(tick, h.stage_ctx());
    EXPECT_EQ(ctx.mesh.cached_mesh_layer.data, last);
    // Frame and mask change size together; the cached 160 x 90 layer no longer fits either.
    tick.final = cv::Mat(45, 80, CV_8UC3, cv::Scalar::all(0));
    tick.live_mask = cv::Mat(45, 80, CV_8UC1, cv::Scalar(255));
    render::stages::mesh_layer(tick, h.stage_ctx());
    EXPECT_TRUE(ctx.mesh.cached_mesh_layer.empty());
    h.state.inputs.mesh_edges.update([](auto& m) { m.mesh_frozen = false; });
    // With the layer gone, the first call after thawing draws at once, in the new size.
    render::stages::mesh_layer(tick, h.stage_ctx());
    EXPECT_EQ(ctx.mesh.cached_mesh_layer.size(), cv::Size(80, 45));
}

// The blend over the kept line pixels (found in bands or on one thread, with
// its per-value tables and its rows that hold lines) gives the whole-frame
// blend's bytes, for layers on the frame's edges, near the line threshold, of
// one colour or many, over masks around the subject threshold.
TEST(MeshLayer, KeptPixelBlendMatchesTheWholeFrameBlend) {
    // The fixed seed makes the noise the same on each run, so a failure can be repeated. The
    // generator is shared, so adding or reordering cases changes the noise of those after them.
    cv::RNG rng(5);
    auto noise = [&](cv::Size s, int type) {
        cv::Mat m(s, type);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        return m;
    };
    using Layer = std::function<cv::Mat(cv::Size)>;
    const std::pair<const char*, Layer> layers[] = {
        {"empty", [](cv::Size s) { return cv::Mat(s, CV_8UC3, cv::Scalar::all(0)); }},
        {"mesh",
         [](cv::Size s) {
             cv::Mat l(s, CV_8UC3, cv::Scalar::all(0));
             effects::MeshParams p;
             p.w = s.width;
             p.h = s.height;
             p.edge_min = 2;
             p.edge_max = 9;
             // Seeded anew on each call, so this layer depends on the size alone and not on the
             // cases before it.
             effects::MeshRng r(3);
             effects::draw_polygon_mesh(l, cv::Mat(s, CV_8UC1, cv::Scalar(255)), p, r);
             return l;
         }},
        {"frame edges",
         [](cv::Size s) {
             cv::Mat l(s, CV_8UC3, cv::Scalar::all(0));
             // Lines on the outermost rows and columns show whether the search misses the first or
             // last row or pixel. At 1 x 1 all four fall on the same pixel and the last colour
             // stays.
             const int r = s.height - 1, c = s.width - 1;
             cv::line(l, {0, 0}, {c, 0}, cv::Scalar(255, 255, 255));
             cv::line(l, {0, r}, {c, r}, cv::Scalar(30, 0, 200));
             cv::line(l, {0, 0}, {0, r}, cv::Scalar(0, 26, 0));
             cv::line(l, {c, 0}, {c, r}, cv::Scalar(90, 91, 92));
             return l;
         }},
        {"threshold and many colours",
         [&](cv::Size s) {
             cv::Mat l = noise(s, CV_8UC3);
             // Most pixels just below or at the line threshold.
             for (int y = 0; y < s.height; ++y)
                 for (int x = 0; x < s.width; ++x) {
                     // A pixel is a line once a channel reaches 26. The first third has no channel
                     // above 25, so it is none; the second has one channel at exactly 26 and the
                     // others at 26 or less, so it just is; the last third keeps its noise. The
                     // channel set to 26 changes with the row: green in row 0, red in row 1, blue
                     // in row 2.
                     cv::Vec3b& v = l.at<cv::Vec3b>(y, x);
                     if ((x + y) % 3 == 0)
                         v = cv::Vec3b(25, 25, v[2] % 26);
                     else if ((x + y) % 3 == 1)
                         v[(x + 2 * y) % 3] = 26, v[(x + 2 * y + 1) % 3] %= 27,
                                         v[(x + 2 * y + 2) % 3] %= 27;
                 }
             return l;
         }},
    };
    using Mask = std::function<cv::Mat(cv::Size)>;
    const std::pair<const char*, Mask> masks[] = {
        {"none", [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(0)); }},
        {"all", [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(255)); }},
        {"127/128",
         [](cv::Size s) {
             cv::Mat m(s, CV_8UC1);
             // A checkerboard, so that direct neighbours fall on either side of the subject
             // threshold: 128 is inside, 127 outside.
             for (int y = 0; y < s.height; ++y)
                 for (int x = 0; x < s.width; ++x)
                     m.at<uchar>(y, x) = (x + y) % 2 ? 128 : 127;
             return m;
         }},
        {"noise", [&](cv::Size s) { return noise(s, CV_8UC1); }},
    };
    // Heights 1, 3 and 9 are below the largest thread count tried, and 50 rows do not divide
    // evenly by 3, 4, 7 or 12, so uneven and empty shares are met too.
    for (const cv::Size size :
         {cv::Size(1, 1), cv::Size(7, 3), cv::Size(3, 9), cv::Size(160, 90), cv::Size(171, 50)})
        for (const auto& [layer_name, make_layer] : layers) {
            const cv::Mat layer = make_layer(size);
            render::MeshLinePixels banded, serial;
            render::mesh_line_pixels(layer, banded);
            // The search on one thread is the reference for the other two ways of finding the
            // pixels.
            render::mesh_line_pixels(layer, serial, false);
            const std::string at =
                std::to_string(size.width) + "x" + std::to_string(size.height) + " " + layer_name;
            for (const int threads : {1, 2, 3, 4, 7, 12}) {
                render::MeshLinePixels parted;
                render::mesh_line_pixels_on_threads(layer, parted, threads);
                const std::string on = at + " on " + std::to_string(threads) + " threads";
                ASSERT_EQ(parted.row_start, serial.row_start) << on;
                // Compared as one list, so the threads' finds have to be joined in row order, not
                // in the order in which they finish.
                ASSERT_EQ(parted.xs, serial.xs) << on;
                ASSERT_EQ(parted.first_row, serial.first_row) << on;
                ASSERT_EQ(parted.last_row, serial.last_row) << on;
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(parted.values[k], serial.values[k]) << on;
            }
            ASSERT_EQ(banded.row_start, serial.row_start) << at;
            ASSERT_EQ(banded.xs, serial.xs) << at;
            ASSERT_EQ(banded.first_row, serial.first_row) << at;
            ASSERT_EQ(banded.last_row, serial.last_row) << at;
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(banded.values[k], serial.values[k]) << at;
            // The pixels found once for the layer serve every mask, mode and opacity below, so
            // they may depend on nothing but the layer.
            for (const auto& [mask_name, make_mask] : masks) {
                const cv::Mat mask = make_mask(size);
                for (bool full : {true, false})
                    for (float alpha : {1.0f, 0.5f, 0.37f, 0.02f, 0.0f}) {
                        const cv::Mat frame = noise(size, CV_8UC3);
                        // Both blends write into their frame, so each gets its own copy of the
                        // same noise.
                        cv::Mat whole = frame.clone(), kept = frame.clone();
                        render::blend_mesh_lines(whole, layer, mask, alpha, full);
                        render::blend_mesh_pixels(kept, layer, mask, alpha, full, banded);
                        // NORM_INF is the largest difference in any channel, so 0 means identical
                        // bytes; no rounding difference is allowed between the two.
                        ASSERT_EQ(cv::norm(whole, kept, cv::NORM_INF), 0)
                            << at << " mask " << mask_name << " full " << full << " alpha "
                            << alpha;
                    }
            }
        }
}
