// The mesh layer rebuilt on its own thread, started after the frame intake:
// over a run of whole ticks it gives the layers, the random sequence and the
// schedule of the rebuild done in the stage, whatever the ticks do meanwhile.
#include "render_harness.h"

#include "render/mesh_composite.h"
#include "render/stages.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>
#include <vector>

using lumivane::common::Effect;

using namespace lumivane;

namespace {

// No GL: the layers are compared, not their blend.
struct NoGl final : render::GlBackend {
    bool init() override { return false; }
    std::unique_ptr<render::GlWindow> create_hidden_window(int, int) override { return nullptr; }
    void poll_events() override {}
    unsigned build_mesh_program() override { return 0; }
};

cv::Mat person(int w, int h, int cx, int blur) {
    cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
    cv::ellipse(m, {cx, h / 2}, {w / 5, h * 2 / 5}, 0, 0, 360, cv::Scalar(255), -1);
    if (blur > 1)
        cv::GaussianBlur(m, m, {blur, blur}, 0);
    return m;
}

struct MeshRun {
    explicit MeshRun(bool ahead) : h(160, 90) {
        h.services.gl = &gl;
        h.ctx().mesh.rebuild_ahead = ahead;
        h.ctx().mesh.rng.seed(11);
        h.camera.mask_ = person(160, 90, 80, 15);
        h.state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, true); });
        h.state.inputs.mesh_edges.update([](auto& m) { m.edge_max = 12; });
    }
    NoGl gl;
    test::RenderHarness h;
};

} // namespace

TEST(MeshThreads, RebuildsAheadGiveTheLayersOfTheStagesOwn) {
    MeshRun ahead(true), in_stage(false);
    using Step = std::function<void(test::RenderHarness&)>;
    auto nothing = [](test::RenderHarness&) {};
    auto resize = [](int w, int hh) {
        return [w, hh](test::RenderHarness& h) {
            h.state.inputs.sizes.publish({{w, hh}, {w, hh}});
            h.camera.set_picture(w, hh);
            h.camera.mask_ = person(w, hh, w / 2, 9);
        };
    };
    // What each tick changes first, both runs alike.
    const std::vector<std::pair<std::string, Step>> script = {
        {"edge mode", nothing},
        {"", nothing},
        {"", nothing},
        {"mask moves", [](auto& h) { h.camera.mask_ = person(160, 90, 60, 21); }},
        {"", nothing},
        {"", nothing},
        {"full mode", [](auto& h) {
             h.state.inputs.mesh_edges.update([](auto& m) { m.mesh_rendering_mode_full = true; });
         }},
        {"", nothing},
        {"switch off", [](auto& h) {
             h.state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, false); });
         }},
        {"", nothing},
        {"switch on", [](auto& h) {
             h.state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, true); });
         }},
        {"", nothing},
        {"denser",
         [](auto& h) { h.state.inputs.mesh_edges.update([](auto& m) { m.edge_max = 9; }); }},
        // A rebuild tick whose colour correction throws after the intake: the
        // rebuild started ahead is never shown, and the random source is not
        // moved on.
        {"error after intake", [](auto& h) {
             h.state.inputs.colour.update([](auto& c) { c.software_wb = 20; });
         }},
        {"recovered", [](auto& h) {
             h.state.inputs.colour.update([](auto& c) { c.software_wb = 0; });
         }},
        {"no frame", [](auto& h) { h.camera.valid = false; }},
        {"frame back", [](auto& h) { h.camera.valid = true; }},
        {"smaller", resize(96, 54)},
        {"edge mode again", [](auto& h) {
             h.state.inputs.mesh_edges.update([](auto& m) { m.mesh_rendering_mode_full = false; });
         }},
        {"frozen",
         [](auto& h) { h.state.inputs.mesh_edges.update([](auto& m) { m.mesh_frozen = true; }); }},
        {"size while frozen", resize(160, 90)},
        {"thawed",
         [](auto& h) { h.state.inputs.mesh_edges.update([](auto& m) { m.mesh_frozen = false; }); }},
        {"", nothing},
        {"", nothing},
        {"", nothing},
        {"", nothing},
        {"", nothing},
        // The last tick leaves a rebuild behind: the runs end with it under way.
        {"error at the end", [](auto& h) {
             h.state.inputs.colour.update([](auto& c) { c.software_wb = 20; });
         }},
    };
    testing::internal::CaptureStdout();
    int tick = 0;
    for (const auto& [what, step] : script) {
        ++tick;
        for (MeshRun* r : {&ahead, &in_stage}) {
            step(r->h);
            r->h.tick();
        }
        const auto& a = ahead.h.ctx().mesh;
        const auto& b = in_stage.h.ctx().mesh;
        const std::string at = "tick " + std::to_string(tick) + " " + what;
        ASSERT_EQ(a.mesh_tick, b.mesh_tick) << at;
        ASSERT_EQ(a.layer_generation, b.layer_generation) << at;
        ASSERT_EQ(a.cached_mesh_layer.size(), b.cached_mesh_layer.size()) << at;
        if (!a.cached_mesh_layer.empty())
            ASSERT_EQ(cv::norm(a.cached_mesh_layer, b.cached_mesh_layer, cv::NORM_INF), 0) << at;
        ASSERT_TRUE(a.rng == b.rng) << at;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("white balance"), std::string::npos) << out;
    // The script drew layers, most of them ahead; none in the run without.
    const auto& a = ahead.h.ctx().mesh;
    EXPECT_GE(a.layer_generation, 8u);
    EXPECT_EQ(a.layers_made_ahead, a.layer_generation);
    EXPECT_EQ(in_stage.h.ctx().mesh.layers_made_ahead, 0u);
    cv::Mat lines;
    cv::inRange(a.cached_mesh_layer, cv::Scalar(234, 58, 2), cv::Scalar(234, 58, 2), lines);
    EXPECT_GT(cv::countNonZero(lines), 0);
}

// A rebuild asked for and never taken, by a worker that goes away at once; or
// one taken twice: nothing waits forever, the second take finds none.
TEST(MeshThreads, WorkerHandsEachRebuildOverOnce) {
    auto job = [] {
        auto j = std::make_shared<render::MeshRebuild>();
        j->region = cv::Mat(40, 60, CV_8UC1, cv::Scalar(255));
        j->full_mode = true;
        j->params.w = 60;
        j->params.h = 40;
        j->params.edge_max = 8;
        j->size = {60, 40};
        return j;
    };
    {
        render::MeshWorker w;
        w.start(job());
    }
    render::MeshWorker w;
    EXPECT_EQ(w.take(), nullptr);
    const auto first = job(), second = job();
    w.start(first);
    w.start(second); // the first is waited for and dropped
    const auto taken = w.take();
    ASSERT_EQ(taken, second);
    EXPECT_FALSE(taken->error);
    EXPECT_EQ(taken->layer.size(), cv::Size(60, 40));
    EXPECT_GT(cv::countNonZero(taken->layer.reshape(1)), 0);
    EXPECT_FALSE(first->layer.empty()); // it ran to its end
    EXPECT_EQ(w.take(), nullptr);
}

// What the stage draws from is what it sees at its own turn: a rebuild made
// ahead from a mask changed since, from other settings or from a random
// source moved on since is not shown, and the stage draws its own.
TEST(MeshThreads, ARebuildFromOtherInputsIsNotShown) {
    struct Case {
        const char* what;
        std::function<void(render::Tick&, test::RenderHarness&)> after_intake;
    };
    const Case cases[] = {
        {"same inputs", [](render::Tick&, test::RenderHarness&) {}},
        {"mask written in place",
         [](render::Tick& t, test::RenderHarness&) {
             person(160, 90, 100, 15).copyTo(t.live_mask);
         }},
        {"settings", [](render::Tick&, test::RenderHarness& h) {
             h.state.inputs.mesh_edges.update([](auto& m) { m.edge_min = 4; });
             h.state.inputs.take(h.ctx().in);
         }},
        {"random source",
         [](render::Tick&, test::RenderHarness& h) { h.ctx().mesh.rng.discard(1); }},
    };
    for (const Case& c : cases) {
        MeshRun ahead(true), in_stage(false);
        for (MeshRun* r : {&ahead, &in_stage}) {
            render::RenderContext& ctx = r->h.stage_ctx();
            render::Tick tick;
            tick.final = cv::Mat(90, 160, CV_8UC3, cv::Scalar::all(0));
            tick.live_mask = person(160, 90, 80, 15);
            render::stages::mesh_rebuild_ahead(tick, ctx);
            c.after_intake(tick, r->h);
            render::stages::mesh_layer(tick, ctx);
        }
        const auto& a = ahead.h.ctx().mesh;
        const auto& b = in_stage.h.ctx().mesh;
        ASSERT_FALSE(a.cached_mesh_layer.empty()) << c.what;
        EXPECT_EQ(cv::norm(a.cached_mesh_layer, b.cached_mesh_layer, cv::NORM_INF), 0) << c.what;
        EXPECT_TRUE(a.rng == b.rng) << c.what;
        EXPECT_EQ(a.layers_made_ahead, std::string(c.what) == "same inputs" ? 1u : 0u) << c.what;
    }
}
