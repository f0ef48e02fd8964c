// The 3D requests of the main thread: the work pause around the file dialog,
// what is queued for the render thread, and the 3D tab kept in step (the
// hand grab's moves: tests/panel/tab_3d_test.cpp).
#include "viewport/scene_objects.h"

#include "scene/mask_path.h"
#include "scene/obj_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace lumivane;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Records the dialog hooks and the calls to the 3D tab in one log, so a test can check their order
// across both. Nothing takes the queued requests by itself; a test does that where the render
// thread would.
struct Rig {
    Rig() {
        objects.set_dialogs({[this] { log.push_back("pause"); },
                             [this] { log.push_back("resume"); },
                             [this](const std::string& title) -> std::optional<std::string> {
                                 log.push_back("dialog " + title);
                                 // Logged before the throw, so the log shows that the dialog was
                                 // reached even when it fails.
                                 if (dialog_throws)
                                     throw std::runtime_error("no dialog");
                                 return answer;
                             }});
        viewport::SceneObjectsView view;
        view.show_obj_visible = [this](bool on) { log.push_back(on ? "shown On" : "shown Off"); };
        view.show_mask_path = [this](const std::string& t) { log.push_back("path " + t); };
        view.show_mask_ticked = [this](bool on) { log.push_back(on ? "ticked" : "unticked"); };
        objects.set_view(view);
    }
    bool scene_on() const { return state.inputs.outputs.load()->render_3d_scene; }
    bool mask_on() const { return state.inputs.outputs.load()->face_mask_active; }
    // Taking removes the request from the queue. The generation that comes with it is dropped, as
    // these tests read it separately.
    std::optional<std::string> take_scene() {
        std::uint64_t g = 0;
        return state.scene_requests.take_scene(g);
    }

    render::RenderState state;
    nlohmann::ordered_json saved = nlohmann::ordered_json::object();
    // Declared after state and saved because it is built from them. The hooks use the fields below
    // it, but they are set in the constructor's body, when those fields exist.
    viewport::SceneObjects objects{state, saved};
    std::vector<std::string> log;
    std::optional<std::string> answer;
    bool dialog_throws = false;
};

TEST(SceneObjects, OpenPausesAroundTheDialogAndQueuesTheFileShown) {
    Rig rig;
    rig.answer = "/models/cube.obj";
    testing::internal::CaptureStdout();
    rig.objects.load_3d_scene_object();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "> Queueing 3D Scene for GPU Thread: /models/cube.obj...\n");
    // The pause is lifted as soon as the dialog closes, before the tab is told about the new
    // object.
    EXPECT_THAT(rig.log, ElementsAre("pause", "dialog Select 3D Object", "resume", "shown On"));
    EXPECT_TRUE(rig.scene_on());
    EXPECT_TRUE(rig.state.inputs.scene_object.load()->obj_is_visible);
    EXPECT_EQ(rig.saved["Scene_Path"], "/models/cube.obj");
    // Opening an object stores its own path and leaves the background's key out of the settings.
    EXPECT_FALSE(rig.saved.contains("BG_Path"));
    EXPECT_EQ(rig.take_scene(), "/models/cube.obj");
}

TEST(SceneObjects, CancelOrAFailingDialogChangesNothingButLiftsThePause) {
    Rig rig;
    // A scene is marked as shown beforehand, so a cancel that switched it off would be noticed.
    rig.state.inputs.outputs.update([](auto& o) { o.render_3d_scene = true; });
    rig.objects.load_3d_scene_object(); // cancelled
    EXPECT_THAT(rig.log, ElementsAre("pause", "dialog Select 3D Object", "resume"));
    EXPECT_TRUE(rig.scene_on()); // a scene that is shown stays
    EXPECT_FALSE(rig.state.scene_requests.scene_pending());
    rig.log.clear();
    rig.dialog_throws = true;
    // The exception still reaches the caller, and the log below ends with "resume": the pause is
    // lifted on the way out as well.
    EXPECT_THROW(rig.objects.load_3d_scene_object(), std::runtime_error);
    EXPECT_THAT(rig.log, ElementsAre("pause", "dialog Select 3D Object", "resume"));
}

TEST(SceneObjects, CloseBeforeTheTakeMeansTheFileIsNeverLoaded) {
    Rig rig;
    rig.answer = "/models/a.obj";
    rig.objects.load_3d_scene_object();
    // Read after the file was queued, so the comparison below sees just what closing adds.
    const auto generation = rig.state.scene_requests.scene_generation();
    testing::internal::CaptureStdout();
    rig.objects.close_3d_scene_object();
    rig.objects.close_3d_scene_object(); // nothing loaded: still said
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "> 3D Scene Object Closed.\n> 3D Scene Object Closed.\n");
    EXPECT_FALSE(rig.scene_on());
    EXPECT_EQ(rig.take_scene(), std::nullopt);
    // Closing does more than empty the queue: it also raises the generation. The two closes need
    // not raise it by a fixed amount, so only the growth is checked.
    EXPECT_GT(rig.state.scene_requests.scene_generation(), generation);
    // Visibility is kept for the next object.
    EXPECT_TRUE(rig.state.inputs.scene_object.load()->obj_is_visible);
}

TEST(SceneObjects, MaskUsesTheSavedFileWithoutADialogWhileItExists) {
    test::TempFolder dir("lv_mask_saved");
    // One vertex is enough, because the file just has to exist here; the mask is queued by its
    // path.
    test::write_text(dir.path / "m.obj", "v 0 0 0\n");
    Rig rig;
    rig.saved["Face_Mask_Path"] = (dir.path / "m.obj").string();
    testing::internal::CaptureStdout();
    rig.objects.toggle_3d_mask(true);
    testing::internal::GetCapturedStdout();
    // No pause and no dialog entry: the saved path goes straight to the tab.
    EXPECT_THAT(rig.log, ElementsAre("path " + (dir.path / "m.obj").string(), "ticked"));
    EXPECT_TRUE(rig.mask_on());
    // This also empties the queue, so the last check of the test can show that ticking again
    // queued nothing new.
    EXPECT_EQ(rig.state.scene_requests.take_mask(), (dir.path / "m.obj").string());

    // Unticked and ticked again with the model loaded: nothing is asked or queued.
    rig.state.scene_requests.face_mask_loaded = true;
    rig.log.clear();
    rig.objects.toggle_3d_mask(false);
    EXPECT_FALSE(rig.mask_on());
    rig.objects.toggle_3d_mask(true);
    EXPECT_TRUE(rig.mask_on());
    EXPECT_TRUE(rig.log.empty());
    EXPECT_FALSE(rig.state.scene_requests.mask_pending());
}

TEST(SceneObjects, MaskDialogCancelledUnticksOnlyWithoutAModel) {
    Rig rig;
    // A saved path whose file is gone is not queued; the user is asked again.
    rig.saved["Face_Mask_Path"] = "/gone/mask.obj"; // deleted: the dialog opens
    rig.objects.toggle_3d_mask(true);
    EXPECT_THAT(rig.log,
                ElementsAre("pause", "dialog Select a 3D Face Mask (.obj)", "resume", "unticked"));
    EXPECT_FALSE(rig.mask_on());

    // "New" with a loaded mask, cancelled: the mask keeps its state.
    rig.state.scene_requests.face_mask_loaded = true;
    rig.objects.set_face_mask_active(true);
    // Cleared so that the next comparison sees the second dialog alone. It has no "unticked"
    // entry, as a loaded model keeps the box as it is.
    rig.log.clear();
    rig.objects.load_face_mask(true);
    EXPECT_THAT(rig.log, ElementsAre("pause", "dialog Select a 3D Face Mask (.obj)", "resume"));
    EXPECT_TRUE(rig.mask_on());

    rig.answer = "/other/new.obj";
    testing::internal::CaptureStdout();
    // The argument true opens the dialog although a mask is already loaded, and the chosen file
    // replaces the saved path.
    rig.objects.load_face_mask(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "> Queueing 3D Face Mask for GPU Thread: /other/new.obj...\n");
    EXPECT_EQ(rig.saved["Face_Mask_Path"], "/other/new.obj");
}

TEST(SceneObjects, MaskPathDisplay) {
    EXPECT_EQ(scene::mask_path_display("C:/Users/a/AppData/Roaming/masks/m.obj"),
              "../Roaming/masks/m.obj");
    // The folder name is matched without regard to case, while the rest keeps its own spelling and
    // backslashes.
    EXPECT_EQ(scene::mask_path_display("C:\\Users\\a\\AppData\\ROAMING\\m.obj"),
              "../ROAMING\\m.obj");
    // With two matches the first one counts, so the shown path is as long as possible. A path
    // without a match, or an empty one, is shown unchanged.
    EXPECT_EQ(scene::mask_path_display("/roaming/x/Roaming/m.obj"), "../roaming/x/Roaming/m.obj");
    EXPECT_EQ(scene::mask_path_display("/home/a/m.obj"), "/home/a/m.obj");
    EXPECT_EQ(scene::mask_path_display(""), "");
}

} // namespace
