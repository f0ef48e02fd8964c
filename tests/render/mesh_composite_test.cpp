// The mesh blend on the render thread's hidden context (Mesa under Xvfb):
// the shader's arithmetic on tiny frames, the read-back's orientation, a
// change of size, and the mesh reaching the output of a whole tick.
#include "render_harness.h"

#include "render/gl_context.h"
#include "render/mesh_composite.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using lumivane::common::Effect;

using namespace lumivane;

namespace {

struct GlHarness {
    GlHarness() : h(64, 36) {
        h.state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, true); });
        testing::internal::CaptureStdout();
        h.tick();
        out = testing::internal::GetCapturedStdout();
    }
    bool ready() const {
        return h.ctx().outputs.hidden_gl_window && h.ctx().outputs.mesh_shader_program;
    }
    // Blends on the harness's context, as the stage does.
    cv::Mat blend(const cv::Mat& frame, const cv::Mat& layer, const cv::Mat& mask, float alpha,
                  bool full) {
        auto& o = h.ctx().outputs;
        o.hidden_gl_window->make_current();
        cv::Mat f = frame.clone();
        EXPECT_TRUE(compositor.composite(f, layer, mask, alpha, full, *o.mesh_shader_program,
                                         o.hidden_gl_window.get()));
        return f;
    }
    mutable test::RenderHarness h;
    render::MeshCompositor compositor;
    std::string out;
};

cv::Vec3b px(const cv::Mat& m, int x, int y) {
    return m.at<cv::Vec3b>(y, x);
}

} // namespace

class MeshCompositePaths : public testing::TestWithParam<render::MeshCompositor::Path> {};

TEST_P(MeshCompositePaths, ShaderArithmeticAndOrientation) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    GlHarness g;
    ASSERT_TRUE(g.ready()) << g.out;
    g.compositor.set_path(GetParam());

    // 8 x 4: the top row differs from the others, so a flipped read-back shows.
    cv::Mat frame(4, 8, CV_8UC3, cv::Scalar(100, 100, 100));
    frame.row(0).setTo(cv::Scalar(10, 20, 30));
    cv::Mat layer(4, 8, CV_8UC3, cv::Scalar::all(0));
    cv::Mat mask(4, 8, CV_8UC1, cv::Scalar(0));
    const cv::Vec3b blue(234, 58, 2);
    layer.at<cv::Vec3b>(1, 1) = blue; // mask 128: inside
    mask.at<uchar>(1, 1) = 128;
    layer.at<cv::Vec3b>(1, 2) = blue; // mask 127: outside
    mask.at<uchar>(1, 2) = 127;
    layer.at<cv::Vec3b>(2, 3) = cv::Vec3b(25, 25, 25); // too dark for a line
    mask.at<uchar>(2, 3) = 255;
    layer.at<cv::Vec3b>(2, 4) = cv::Vec3b(26, 0, 0); // just a line
    mask.at<uchar>(2, 4) = 255;
    layer.at<cv::Vec3b>(0, 6) = blue; // top row, outside the subject
    mask.at<uchar>(0, 7) = 255;

    // Nothing to draw: every pixel comes back where it was.
    const cv::Mat none = g.blend(frame, cv::Mat(4, 8, CV_8UC3, cv::Scalar::all(0)), mask, 1, true);
    EXPECT_EQ(cv::norm(none, frame, cv::NORM_INF), 0);

    const cv::Mat full = g.blend(frame, layer, mask, 1.0f, true);
    EXPECT_EQ(px(full, 1, 1), blue);
    EXPECT_EQ(px(full, 2, 1), px(frame, 2, 1));
    EXPECT_EQ(px(full, 3, 2), px(frame, 3, 2));
    EXPECT_EQ(px(full, 4, 2), cv::Vec3b(26, 0, 0));
    EXPECT_EQ(px(full, 6, 0), px(frame, 6, 0));
    EXPECT_EQ(px(full, 0, 0), px(frame, 0, 0));
    EXPECT_EQ(px(full, 0, 3), px(frame, 0, 3));

    // Edge mode adds the lines everywhere, capped at white.
    const cv::Mat edge = g.blend(frame, layer, mask, 1.0f, false);
    EXPECT_EQ(px(edge, 1, 1), cv::Vec3b(255, 158, 102));
    EXPECT_EQ(px(edge, 2, 1), cv::Vec3b(255, 158, 102));
    EXPECT_EQ(px(edge, 3, 2), px(frame, 3, 2));
    EXPECT_EQ(px(edge, 6, 0), cv::Vec3b(244, 78, 32));
    EXPECT_EQ(px(edge, 7, 0), px(frame, 7, 0));

    // Half opacity mixes in Full mode; adds half in Edge mode.
    const cv::Mat half = g.blend(frame, layer, mask, 0.5f, true);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(half.at<cv::Vec3b>(1, 1)[c], (100 + blue[c]) / 2.0, 1.0) << c;
    const cv::Mat half_edge = g.blend(frame, layer, mask, 0.5f, false);
    EXPECT_NEAR(half_edge.at<cv::Vec3b>(1, 2)[0], 100 + 117, 1.0);

    // Another size: buffers and target follow, and the result is right there too.
    cv::Mat tall(10, 6, CV_8UC3, cv::Scalar(50, 60, 70));
    tall.row(0).setTo(cv::Scalar(1, 2, 3));
    cv::Mat tall_layer(10, 6, CV_8UC3, cv::Scalar::all(0));
    tall_layer.at<cv::Vec3b>(9, 5) = blue;
    cv::Mat tall_mask(10, 6, CV_8UC1, cv::Scalar(255));
    const cv::Mat t = g.blend(tall, tall_layer, tall_mask, 1.0f, true);
    EXPECT_EQ(px(t, 5, 9), blue);
    EXPECT_EQ(px(t, 0, 0), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(px(t, 4, 9), cv::Vec3b(50, 60, 70));

    // A layer that does not fit is an error, never a read beyond it.
    cv::Mat f2 = frame.clone();
    auto& o = g.h.ctx().outputs;
    EXPECT_THROW(g.compositor.composite(f2, tall_layer, mask, 1, true, *o.mesh_shader_program,
                                        o.hidden_gl_window.get()),
                 std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(ShaderAndCpu, MeshCompositePaths,
                         testing::Values(render::MeshCompositor::Path::Shader,
                                         render::MeshCompositor::Path::Cpu));

// The CPU blend gives what the shader gives, on noise frames, thin lines and
// soft masks, in both modes and at several opacities.
TEST(MeshComposite, TheCpuBlendMatchesTheShader) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    GlHarness g;
    ASSERT_TRUE(g.ready()) << g.out;
    cv::RNG rng(3);
    cv::Mat frame(90, 160, CV_8UC3), layer(90, 160, CV_8UC3, cv::Scalar::all(0)),
        mask(90, 160, CV_8UC1);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    rng.fill(mask, cv::RNG::UNIFORM, 0, 256);
    for (int i = 0; i < 60; ++i)
        cv::line(layer, {rng.uniform(0, 160), rng.uniform(0, 90)},
                 {rng.uniform(0, 160), rng.uniform(0, 90)},
                 cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)));
    for (bool full : {true, false})
        for (float alpha : {1.0f, 0.5f, 0.37f, 0.02f}) {
            g.compositor.set_path(render::MeshCompositor::Path::Shader);
            const cv::Mat shader = g.blend(frame, layer, mask, alpha, full);
            g.compositor.set_path(render::MeshCompositor::Path::Cpu);
            const cv::Mat cpu = g.blend(frame, layer, mask, alpha, full);
            EXPECT_LE(cv::norm(shader, cpu, cv::NORM_INF), 1) << full << " " << alpha;
            EXPECT_GT(cv::norm(cpu, frame, cv::NORM_INF), 0) << full << " " << alpha;
        }
}

// The line pixels kept from one blend to the next: a layer shown again with
// its number blends as a fresh scan would, with the mask and frame of each
// tick; a new number for a redrawn layer brings its new lines.
TEST(MeshComposite, KeptLinePixelsBlendAsAFreshScanUntilTheLayerIsRedrawn) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    GlHarness g;
    ASSERT_TRUE(g.ready()) << g.out;
    g.compositor.set_path(render::MeshCompositor::Path::Cpu);
    cv::RNG rng(12);
    auto noise = [&](int type) {
        cv::Mat m(90, 160, type);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        return m;
    };
    auto lines = [&] {
        cv::Mat layer(90, 160, CV_8UC3, cv::Scalar::all(0));
        for (int i = 0; i < 40; ++i)
            cv::line(layer, {rng.uniform(0, 160), rng.uniform(0, 90)},
                     {rng.uniform(0, 160), rng.uniform(0, 90)},
                     cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)));
        return layer;
    };
    auto& o = g.h.ctx().outputs;
    o.hidden_gl_window->make_current();
    const cv::Mat first = lines(), second = lines();
    const struct {
        const cv::Mat* layer;
        std::uint64_t generation;
    } ticks[] = {{&first, 1}, {&first, 1}, {&first, 1}, {&second, 2}, {&second, 2}, {&first, 3}};
    for (bool full : {true, false})
        for (const auto& t : ticks) {
            const cv::Mat frame = noise(CV_8UC3), mask = noise(CV_8UC1);
            cv::Mat kept = frame.clone(), fresh = frame.clone();
            ASSERT_TRUE(g.compositor.composite(kept, *t.layer, mask, 0.6f, full,
                                               *o.mesh_shader_program, o.hidden_gl_window.get(),
                                               t.generation));
            render::blend_mesh_lines(fresh, *t.layer, mask, 0.6f, full);
            EXPECT_EQ(cv::norm(kept, fresh, cv::NORM_INF), 0.0)
                << "layer " << t.generation << " full " << full;
        }
}

TEST(MeshComposite, TheMeshReachesTheOutputOfATick) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    auto sent_frame = [](bool mesh) {
        test::RenderHarness h(320, 180);
        h.state.inputs.filters.update([mesh](auto& f) { f.set(Effect::Mesh, mesh); });
        h.state.inputs.mesh_edges.update([](auto& m) { m.mesh_rendering_mode_full = true; });
        testing::internal::CaptureStdout();
        h.run(2);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Pipeline error"), std::string::npos) << out;
        std::lock_guard lock(h.vcam->m);
        EXPECT_FALSE(h.vcam->frames.empty()) << out;
        return h.vcam->frames.empty() ? cv::Mat() : h.vcam->frames.back().clone();
    };
    const cv::Mat plain = sent_frame(false);
    const cv::Mat sent = sent_frame(true);
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent.size(), plain.size());
    // Every pixel is the frame's or the mesh colour (the mask covers all).
    int lines = 0;
    for (int y = 0; y < sent.rows; ++y)
        for (int x = 0; x < sent.cols; ++x) {
            const cv::Vec3b s = sent.at<cv::Vec3b>(y, x);
            if (s == cv::Vec3b(234, 58, 2) && plain.at<cv::Vec3b>(y, x) != s) {
                ++lines;
                continue;
            }
            ASSERT_EQ(s, plain.at<cv::Vec3b>(y, x)) << x << "," << y;
        }
    EXPECT_GT(lines, 100);
}

// The blended output of whole ticks is the same whether the layers were made
// ahead on the mesh layer's thread (their line pixels with them) or in the
// stage, in both modes.
TEST(MeshComposite, TicksSendTheSameFramesWithLayersMadeAhead) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    auto sent_frames = [](bool ahead, bool full) {
        test::RenderHarness h(160, 90);
        h.ctx().mesh.rebuild_ahead = ahead;
        h.ctx().mesh.rng.seed(4);
        h.camera.mask_ = cv::Mat(90, 160, CV_8UC1, cv::Scalar(0));
        cv::ellipse(h.camera.mask_, {80, 45}, {40, 38}, 0, 0, 360, cv::Scalar(255), -1);
        cv::GaussianBlur(h.camera.mask_, h.camera.mask_, {15, 15}, 0);
        h.state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, true); });
        h.state.inputs.mesh_edges.update([full](auto& m) {
            m.mesh_rendering_mode_full = full;
            m.edge_max = 10;
            m.mesh_alpha_val = 0.7;
        });
        testing::internal::CaptureStdout();
        h.run(7);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Pipeline error"), std::string::npos) << out;
        EXPECT_EQ(h.ctx().mesh.layers_made_ahead, ahead ? h.ctx().mesh.layer_generation : 0u);
        std::lock_guard lock(h.vcam->m);
        std::vector<cv::Mat> frames;
        for (const cv::Mat& f : h.vcam->frames)
            frames.push_back(f.clone());
        return frames;
    };
    for (bool full : {true, false}) {
        const auto ahead = sent_frames(true, full), in_stage = sent_frames(false, full);
        ASSERT_EQ(ahead.size(), in_stage.size());
        ASSERT_GE(ahead.size(), 5u);
        for (std::size_t i = 0; i < ahead.size(); ++i)
            EXPECT_EQ(cv::norm(ahead[i], in_stage[i], cv::NORM_INF), 0) << full << " " << i;
    }
}
