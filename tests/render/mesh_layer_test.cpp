// The mesh stage's schedule and region, without a GL context.
#include "render_harness.h"

#include "render/mesh_composite.h"
#include "render/stages.h"

#include <gtest/gtest.h>

using lumivane::common::Effect;

using namespace lumivane;

TEST(MeshLayer, RedrawSchedule) {
    // Ticks counted with the mesh on; a layer is drawn when none exists.
    EXPECT_TRUE(render::mesh_redraw_due(1, false, false));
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
    for (int i = 0; i < 6; ++i)
        mask.at<uchar>(i) = v[i];
    cv::Mat region;
    render::mesh_region(mask, false, region);
    const uchar want[] = {0, 255, 255, 255, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(region.at<uchar>(i), want[i]) << int(v[i]);
    render::mesh_region(mask, true, region);
    EXPECT_EQ(cv::countNonZero(region), 6);
}

TEST(MeshLayer, StageDrawsOnScheduleAndLeavesTheFrameWithoutGl) {
    test::RenderHarness h(160, 90);
    render::RenderContext& ctx = h.stage_ctx();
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
        if (ctx.mesh.cached_mesh_layer.data != last)
            drawn.push_back(ctx.mesh.mesh_tick);
        last = ctx.mesh.cached_mesh_layer.data;
    }
    EXPECT_EQ(drawn, (std::vector<int>{1, 3, 6, 9}));
    // The layer holds lines in the mesh colour; no GL context: the frame is as it was.
    cv::Mat line_mask;
    cv::inRange(ctx.mesh.cached_mesh_layer, cv::Scalar(234, 58, 2), cv::Scalar(234, 58, 2),
                line_mask);
    EXPECT_GT(cv::countNonZero(line_mask), 0);
    EXPECT_EQ(cv::norm(tick.final, before, cv::NORM_INF), 0);

    // Frozen: the layer stays; a layer of another size is dropped and, while
    // frozen, none is drawn.
    h.state.inputs.mesh_edges.update([](auto& m) { m.mesh_frozen = true; });
    for (int i = 0; i < 3; ++i)
        render::stages::mesh_layer(tick, h.stage_ctx());
    EXPECT_EQ(ctx.mesh.cached_mesh_layer.data, last);
    tick.final = cv::Mat(45, 80, CV_8UC3, cv::Scalar::all(0));
    tick.live_mask = cv::Mat(45, 80, CV_8UC1, cv::Scalar(255));
    render::stages::mesh_layer(tick, h.stage_ctx());
    EXPECT_TRUE(ctx.mesh.cached_mesh_layer.empty());
    h.state.inputs.mesh_edges.update([](auto& m) { m.mesh_frozen = false; });
    render::stages::mesh_layer(tick, h.stage_ctx());
    EXPECT_EQ(ctx.mesh.cached_mesh_layer.size(), cv::Size(80, 45));
}
