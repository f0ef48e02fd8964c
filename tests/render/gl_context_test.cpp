#include "render_harness.h"

#include "render/gl_context.h"

#include <gtest/gtest.h>

using lumivane::common::Effect;

using namespace lumivane;

// The hidden window and the mesh program on the real GLFW and Mesa.
TEST(HiddenGlContext, CreatedWhenNeededWithTheMeshProgram) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    test::RenderHarness h(320, 180);
    testing::internal::CaptureStdout();
    h.tick();
    EXPECT_EQ(h.ctx().outputs.hidden_gl_window, nullptr); // not needed yet
    h.state.inputs.filters.update([](auto& f) { f.set(Effect::Mesh, true); });
    h.tick();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(h.ctx().outputs.hidden_gl_window, nullptr);
    EXPECT_TRUE(h.ctx().outputs.mesh_shader_program.has_value()) << out;
    EXPECT_NE(out.find(">>> SUCCESS: Hybrid GLSL Compositor Compiled!"), std::string::npos) << out;
    h.state.output_reset_requested = true; // a camera switch resizes it on this thread
    h.tick();
}
