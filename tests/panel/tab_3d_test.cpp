// The 3D tab: its rows with their start values, what each control writes
// through the host, and what the 3D requests show on it.
#include "fake_host.h"
#include "panel/control_panel.h"
#include "panel/tab_3d.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::panel;
using json = nlohmann::ordered_json;
using render::MaskValue;
using render::SceneValue;
using testing::ElementsAre;

namespace {

struct Fake3dHost final : Tab3dHost {
    void load_3d_scene_object() override { calls.push_back("open"); }
    void close_3d_scene_object() override { calls.push_back("close"); }
    void toggle_3d_mask(bool t) override { calls.push_back(t ? "mask on" : "mask off"); }
    void load_face_mask(bool f) override { calls.push_back(f ? "new mask" : "saved mask"); }
    bool toggle_obj_visible() override { return visible = !visible; }
    bool toggle_hand_manip() override { return hand = !hand; }
    void set_obj_visible(bool on) override { visible = on; }
    void set_scene_value(SceneValue w, double v) override { scene[w] = v; }
    void set_obj_color(const std::array<double, 3>& c) override { obj_color = c; }
    void set_mask_value(MaskValue w, double v) override { mask[w] = v; }
    void set_face_mask_color(const std::array<double, 3>& c) override { mask_color = c; }
    void set_face_mask_cull(bool on, bool from_switch) override {
        cull = on;
        cull_from_switch = from_switch;
    }
    void set_face_mask_active(bool on) override { active = on; }
    std::optional<QColor> choose_colour(const QString& title, const QColor& initial) override {
        dialogs.push_back(title + " " + initial.name());
        return picked;
    }

    std::vector<std::string> calls;
    std::vector<QString> dialogs;
    std::optional<QColor> picked;
    bool visible = true, hand = false, cull = false, cull_from_switch = true, active = true;
    std::map<SceneValue, double> scene;
    std::map<MaskValue, double> mask;
    std::array<double, 3> obj_color{}, mask_color{};
};

struct Tab {
    explicit Tab(json s = json::object()) : settings(std::move(s)) {
        auto* layout = new QVBoxLayout(&window);
        PanelContext ctx;
        ctx.window = &window;
        ctx.window_layout = layout;
        ctx.host = &host;
        ctx.commands = &host.commands;
        ctx.scheduler = &timers;
        ctx.saved_settings = &settings;
        ctx.all_sliders = &all_sliders;
        ctx.tab_3d_host = &host3d;
        panel = std::make_unique<ControlPanel>(std::move(ctx));
        panel->build_ui_synchronous();
        panel->build_3d_tab_deferred();
    }
    Tab3d& t() { return *panel->tab3d; }
    QString value(SceneValue w) { return t().value_labels.at(w)->text(); }

    json settings;
    test::FakeHost host;
    Fake3dHost host3d;
    ManualScheduler timers;
    SliderRegistry all_sliders;
    QWidget window;
    std::unique_ptr<ControlPanel> panel;
};

TEST(Tab3d, FreshTabShowsItsDefaults) {
    Tab tab;
    auto& t = tab.t();
    EXPECT_EQ(t.lbl_mask_offset_z_val->text(), "0.0");
    EXPECT_EQ(t.lbl_mask_offset_face_val->text(), "0.0");
    EXPECT_EQ(t.lbl_mask_scale_val->text(), "1.00");
    EXPECT_EQ(t.lbl_mask_alpha_val->text(), "1.00");
    std::vector<QString> scene;
    for (SceneValue w :
         {SceneValue::Scale, SceneValue::Alpha, SceneValue::RotateSpeed, SceneValue::X,
          SceneValue::Y, SceneValue::Z, SceneValue::Pitch, SceneValue::Yaw, SceneValue::Roll,
          SceneValue::LightX, SceneValue::LightY, SceneValue::LightZ})
        scene.push_back(tab.value(w));
    EXPECT_THAT(scene, ElementsAre("1.0", "1.0", "0.00", "0.0", "0.0", "-5.0", "0.0", "0.0", "0.0",
                                   "10.0", "10.0", "10.0"));
    EXPECT_EQ(t.btn_mask_color->look().fill.toLower(), "#1e668c");
    EXPECT_EQ(t.btn_obj_color->look().fill, "#2B85AF");
    EXPECT_FALSE(t.cb_3d_mask->isChecked());
    EXPECT_TRUE(t.cb_mask_cull->isChecked());
    EXPECT_EQ(t.lbl_mask_path->text(), "None");
    EXPECT_EQ(t.btn_toggle_obj->caption(), "Off");
    EXPECT_EQ(t.btn_hand_manip->caption(), "Hand-Grab: OFF");
    EXPECT_FALSE(tab.host3d.active);
    EXPECT_FALSE(tab.host3d.visible);
    EXPECT_EQ(tab.host3d.scene.at(SceneValue::Z), -5.0);
    // The four mask rows are saved sliders, with the values the reset restores.
    ASSERT_EQ(tab.all_sliders.size(), 4u);
    const char* keys[] = {"Face_Mask_Offset_Z", "Face_Mask_Offset_Face", "Face_Mask_Scale",
                          "Face_Mask_Alpha"};
    const double defaults[] = {0.0, 0.0, 1.0, 1.0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tab.all_sliders[i].name, keys[i]);
        EXPECT_EQ(tab.all_sliders[i].default_val, defaults[i]);
    }
    // Offset-Z falls as the knob moves right.
    EXPECT_EQ(t.slider_mask_offset_z->from(), 10.0);
    EXPECT_EQ(t.slider_mask_offset_z->to(), -10.0);
}

// Stored mask values are clamped at start-up as a profile load clamps them:
// the knob, its read-out and the mask agree.
TEST(Tab3d, SavedMaskValuesAreClampedToTheirSliders) {
    Tab tab(json{{"Face_Mask_Color", {0.5, 0.5, 0.5}},
                 {"Face_Mask_Offset_Face", 50},
                 {"Face_Mask_Scale", 2.345},
                 {"Face_Mask_Cull", 0},
                 {"Face_Mask_Path", "C:/Users/a/AppData/Roaming/masks/m.obj"}});
    auto& t = tab.t();
    EXPECT_EQ(t.btn_mask_color->look().fill, "#7f7f7f");
    EXPECT_EQ(t.lbl_mask_offset_face_val->text(), "24.0");
    EXPECT_EQ(t.slider_mask_offset_face->get(), 24.0); // the knob at its end
    EXPECT_EQ(tab.host3d.mask.at(MaskValue::OffsetFace), 24.0);
    EXPECT_EQ(tab.host3d.mask.at(MaskValue::Scale), 2.345);
    EXPECT_FALSE(t.cb_mask_cull->isChecked());
    EXPECT_FALSE(tab.host3d.cull_from_switch);
    EXPECT_EQ(t.lbl_mask_path->text(), "../Roaming/masks/m.obj");

    // Confirming the colour dialog unchanged stores 127 / 255.
    tab.host3d.picked = QColor("#7f7f7f");
    t.pick_mask_color();
    EXPECT_THAT(tab.host3d.dialogs, ElementsAre("Mask Color #7f7f7f"));
    EXPECT_EQ(tab.host3d.mask_color,
              (std::array<double, 3>{127 / 255.0, 127 / 255.0, 127 / 255.0}));
    EXPECT_EQ(Tab(json{{"Face_Mask_Path", ""}}).t().lbl_mask_path->text(), "");
}

TEST(Tab3d, RowsWriteTheirValueUnroundedAndShowIt) {
    Tab tab;
    auto& t = tab.t();
    t.sliders.at(SceneValue::X)->apply_user_value(20.0);
    EXPECT_EQ(tab.value(SceneValue::X), "20.0");
    EXPECT_EQ(tab.host3d.scene.at(SceneValue::X), 20.0);
    t.sliders.at(SceneValue::Yaw)->apply_user_value(12.3456);
    EXPECT_EQ(tab.value(SceneValue::Yaw), "12.3");
    EXPECT_EQ(tab.host3d.scene.at(SceneValue::Yaw), 12.3456);
    t.sliders.at(SceneValue::RotateSpeed)->apply_user_value(0.05);
    EXPECT_EQ(tab.value(SceneValue::RotateSpeed), "0.05");
    t.slider_mask_scale->apply_user_value(3.14159);
    EXPECT_EQ(t.lbl_mask_scale_val->text(), "3.14");
    EXPECT_EQ(tab.host3d.mask.at(MaskValue::Scale), 3.14159);
}

TEST(Tab3d, HandGrabMovesFiveKnobsWithoutTheirRows) {
    Tab tab;
    auto& t = tab.t();
    tab.host3d.scene.clear();
    t.move_3d_sliders(25.0, -3.0, 10.0, 200.0, -5.0);
    EXPECT_EQ(t.sliders.at(SceneValue::X)->get(), 20.0);
    EXPECT_EQ(t.sliders.at(SceneValue::Yaw)->get(), 180.0);
    EXPECT_EQ(t.sliders.at(SceneValue::Roll)->get(), -5.0);
    EXPECT_EQ(tab.value(SceneValue::X), "0.0"); // the labels keep their text
    EXPECT_TRUE(tab.host3d.scene.empty());      // no row callback ran
}

TEST(Tab3d, ButtonsReachTheirOperations) {
    Tab tab;
    auto& t = tab.t();
    QTest::mouseClick(t.btn_load_obj, Qt::LeftButton);
    QTest::mouseClick(t.btn_close_obj, Qt::LeftButton);
    QTest::mouseClick(t.btn_new_mask, Qt::LeftButton);
    t.cb_3d_mask->click();
    EXPECT_THAT(tab.host3d.calls, ElementsAre("open", "close", "new mask", "mask on"));
    QTest::mouseClick(t.btn_toggle_obj, Qt::LeftButton);
    EXPECT_EQ(t.btn_toggle_obj->caption(), "On");
    EXPECT_EQ(t.btn_toggle_obj->look().fill, "#27AE60");
    QTest::mouseClick(t.btn_hand_manip, Qt::LeftButton);
    EXPECT_EQ(t.btn_hand_manip->caption(), "Hand-Grab: ON");
    QTest::mouseClick(t.btn_hand_manip, Qt::LeftButton);
    EXPECT_EQ(t.btn_hand_manip->caption(), "Hand-Grab: OFF");
    EXPECT_EQ(t.btn_hand_manip->look().fill, "#34495E");
    t.cb_mask_cull->click();
    EXPECT_FALSE(tab.host3d.cull);
    EXPECT_TRUE(tab.host3d.cull_from_switch);

    tab.host3d.picked = QColor(255, 128, 0);
    t.pick_color();
    EXPECT_EQ(tab.host3d.obj_color, (std::array<double, 3>{1.0, 128 / 255.0, 0.0}));
    EXPECT_EQ(t.btn_obj_color->look().fill, "#ff8000");
    tab.host3d.picked.reset(); // cancelled: nothing changes
    t.pick_color();
    EXPECT_EQ(t.btn_obj_color->look().fill, "#ff8000");
}

} // namespace
