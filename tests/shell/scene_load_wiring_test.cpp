// A 3D file the render thread refuses, seen from the window: the 3D tab's
// buttons go back to what is still drawn and the reason shows on the tab.
#include "panel/control_panel.h"
#include "panel/tab_3d.h"
#include "panel/widgets.h"
#include "render/gl_context.h"
#include "render/render_context.h"
#include "render/stages.h"
#include "scene/mask_path.h"
#include "scene/obj_fixtures.h"
#include "scene/obj_model.h"
#include "settings/settings_file.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivane;
using lumivane::test::TempDir;

namespace {

// Satisfies the RenderContext constructor; each read is empty and injected frames are dropped,
// since these tests only run the upload stage.
class NoCamera final : public render::FrameSource {
public:
    render::CameraRead read() override { return {}; }
    void inject_frame(const cv::Mat&) override {}
};

// Builds the main window and its 3D tab with output captured, and replaces the file chooser.
// next_file is read at the moment of the click, so a test sets it first. The lambda holds this, so
// the object must stay where it was built. next_file and dir are declared before lv and therefore
// outlive it.
struct Window {
    Window() {
        lv.appdata_path = dir.path();
        lv.settings_file = dir.path() / settings::quicksave_file_name;
        testing::internal::CaptureStdout();
        lv.run_step(shell::Lumivane::BootStep::Splash);
        lv.run_step(shell::Lumivane::BootStep::ControlPanel);
        // tab() dereferences tab3d, so the deferred tab has to be built here before a test uses
        // it.
        lv.panel->build_3d_tab_deferred();
        testing::internal::GetCapturedStdout();
        // The file dialog answers with the next file; the rest is the real wiring.
        viewport::SceneDialogs dialogs;
        dialogs.choose_obj_file = [this](const std::string&) { return next_file; };
        lv.scene_objects->set_dialogs(std::move(dialogs));
        lv.show();
        QApplication::processEvents();
    }
    panel::Tab3d& tab() { return *lv.panel->tab3d; }
    void click(panel::Button* b) { QTest::mouseClick(b, Qt::LeftButton); }
    std::string next_file;
    TempDir dir;
    shell::Lumivane lv;
};

// The render thread's side: its upload stage over the window's state.
struct RenderSide {
    // The context is given the camera and the clock, so both are declared before it and outlive
    // it. The state belongs to the window, which is why each test creates the Window first.
    explicit RenderSide(render::RenderState& state) : ctx(state, camera, clock, {}) {
        ctx.outputs.hidden_gl_window = ctx.gl().create_hidden_window(64, 48);
        // Runs the load work inline instead of on another thread, so a single upload() call covers
        // both reading the file and taking over its result.
        ctx.scene.run_load = [](std::function<void()> work) { work(); };
    }
    void upload() {
        render::Tick tick;
        render::stages::model_upload(tick, ctx);
    }
    NoCamera camera;
    common::SystemClock clock;
    render::RenderContext ctx;
};

// Handles window events until the condition holds or 2 seconds have passed. A timeout is not
// reported, so callers check the condition again afterwards.
void spin_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// isHidden() looks at the label's own state, whereas isVisible() would also be false if a parent,
// such as a tab page, were not showing.
bool error_shown(Window& w) {
    return w.tab().lbl_3d_error && !w.tab().lbl_3d_error->isHidden();
}

TEST(SceneLoadWiring, ARefusedObjectTurnsItsButtonOffAndSaysWhyOnTheTab) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    Window w;
    RenderSide r(w.lv.render_state);
    ASSERT_TRUE(r.ctx.outputs.hidden_gl_window);
    // Three vertices and no face line: readable, but with nothing to draw.
    test::write_text(w.dir.path() / "verts.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    w.next_file = (w.dir.path() / "verts.obj").string();
    testing::internal::CaptureStdout();
    w.click(w.tab().btn_load_obj);
    // The button shows On right after the click, before the upload stage has looked at the file.
    // The refusal later has to take that back.
    EXPECT_EQ(w.tab().btn_toggle_obj->caption(), "On");
    r.upload();
    // The refusal reaches the tab through the event loop, so it is not expected to show as soon as
    // upload() returns.
    spin_until([&] { return error_shown(w); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("GPU Scene Load Error: the file has no faces"), std::string::npos) << out;
    ASSERT_TRUE(error_shown(w));
    EXPECT_EQ(w.tab().lbl_3d_error->text(), "GPU Scene Load Error: the file has no faces");
    EXPECT_EQ(w.tab().btn_toggle_obj->caption(), "Off");
    EXPECT_FALSE(w.lv.inputs.scene_object.load()->obj_is_visible);

    // One triangle past the most a frame can draw: refused the same way.
    std::string heavy = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // The <= adds one face more than the limit: with max_triangles at 60000 the file gets 60001.
    for (std::size_t i = 0; i <= scene::LoadLimits{}.max_triangles; ++i)
        heavy += "f 1 2 3\n";
    test::write_text(w.dir.path() / "heavy.obj", heavy);
    w.next_file = (w.dir.path() / "heavy.obj").string();
    // Clears the earlier reason; otherwise the wait below would end at once on the old message.
    w.tab().show_load_error({});
    testing::internal::CaptureStdout();
    w.click(w.tab().btn_load_obj);
    EXPECT_EQ(w.tab().btn_toggle_obj->caption(), "On");
    r.upload();
    spin_until([&] { return error_shown(w); });
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(error_shown(w));
    EXPECT_EQ(w.tab().lbl_3d_error->text(),
              "GPU Scene Load Error: the model has more than 60000 faces, the most that can be "
              "drawn within a frame");
    EXPECT_EQ(w.tab().btn_toggle_obj->caption(), "Off");

    // A good file afterwards: drawn, and the reason goes.
    w.next_file = test::write_cube(w.dir.path(), "# no materials").string();
    testing::internal::CaptureStdout();
    w.click(w.tab().btn_load_obj);
    r.upload();
    // Waits for the opposite of the earlier loads: the heavy file's reason is still showing and
    // has to be cleared by the successful load.
    spin_until([&] { return !error_shown(w); });
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(error_shown(w));
    EXPECT_EQ(w.tab().btn_toggle_obj->caption(), "On");
    ASSERT_TRUE(r.ctx.scene.scene_model);
}

TEST(SceneLoadWiring, AMaskFileWithoutFacesKeepsTheMaskDrawnAndSaysWhy) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    Window w;
    RenderSide r(w.lv.render_state);
    ASSERT_TRUE(r.ctx.outputs.hidden_gl_window);
    const std::string cube = test::write_cube(w.dir.path(), "# no materials").string();
    w.next_file = cube;
    testing::internal::CaptureStdout();
    w.click(w.tab().btn_new_mask);
    r.upload();
    QApplication::processEvents();
    // The cube has to be in place first, because the loop below checks that refused files leave it
    // there.
    ASSERT_TRUE(r.ctx.scene.face_mask_model);

    const struct {
        const char* what;
        std::string text;
    } files[] = {
        {"empty", ""}, {"vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"}, {"noise", "\x7f\x01\xfe#"}};
    // None of the three texts yields a face, so each ends in the same message. The cube must
    // survive all three refusals in a row, not just the first.
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const auto path = w.dir.path() / (std::string(f.what) + ".obj");
        test::write_text(path, f.text);
        w.next_file = path.string();
        w.click(w.tab().btn_new_mask);
        r.upload();
        spin_until([&] { return error_shown(w); });
        ASSERT_TRUE(error_shown(w));
        EXPECT_EQ(w.tab().lbl_3d_error->text(), "GPU Mask Load Error: the file has no faces");
        // The cube is still the mask: drawn, named on the tab and kept in the settings.
        ASSERT_TRUE(r.ctx.scene.face_mask_model);
        EXPECT_EQ(r.ctx.scene.face_mask_model->path, cube);
        EXPECT_TRUE(w.lv.inputs.outputs.load()->face_mask_active);
        EXPECT_EQ(w.tab().lbl_mask_path->text().toStdString(), scene::mask_path_display(cube));
        EXPECT_EQ(w.lv.saved_settings["Face_Mask_Path"], cube);
        // Clears the message so that the next file's wait cannot be satisfied by this one.
        w.tab().show_load_error({});
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The first and last match coincide, so the success line was printed at most once over the
    // cube and the three refused files.
    EXPECT_EQ(out.find("Loaded Successfully"), out.rfind("Loaded Successfully")) << out;
}

TEST(SceneLoadWiring, AMaskRefusedWithNoneBeforeUnticksTheBox) {
    if (!render::init_glfw_on_main_thread())
        GTEST_SKIP() << "no display for GLFW";
    Window w;
    RenderSide r(w.lv.render_state);
    ASSERT_TRUE(r.ctx.outputs.hidden_gl_window);
    test::write_text(w.dir.path() / "empty.obj", "");
    w.next_file = (w.dir.path() / "empty.obj").string();
    testing::internal::CaptureStdout();
    w.click(w.tab().btn_new_mask);
    // The flag goes on with the click, before the upload stage has tried the file. With no earlier
    // mask to return to, the refusal must switch it off again.
    EXPECT_TRUE(w.lv.inputs.outputs.load()->face_mask_active);
    r.upload();
    spin_until([&] { return error_shown(w); });
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(error_shown(w));
    EXPECT_FALSE(r.ctx.scene.face_mask_model);
    EXPECT_FALSE(w.lv.inputs.outputs.load()->face_mask_active);
    EXPECT_FALSE(w.tab().cb_3d_mask->isChecked());
    EXPECT_EQ(w.tab().lbl_mask_path->text(), "None");
    // A refused path must not stay in the settings, or it would be saved with them.
    EXPECT_FALSE(w.lv.saved_settings.contains("Face_Mask_Path"));
}

} // namespace
