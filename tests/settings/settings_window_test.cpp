// The main window's settings operations over its own state.
#include "settings/settings_file.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using lumivane::common::Effect;

using namespace lumivane;
using lumivane::test::TempDir;
using Json = nlohmann::ordered_json;

namespace {

struct Window {
    explicit Window(Json stored) {
        lv.appdata_path = dir.path();
        lv.settings_file = dir.path() / settings::quicksave_file_name;
        lv.saved_settings = std::move(stored);
        lv.current_cam_name = "HD Webcam";
        lv.current_cam_index = 2;
        lv.run_step(shell::Lumivane::BootStep::Splash);
        lv.run_step(shell::Lumivane::BootStep::ControlPanel);
    }
    Json saved() const { return settings::load_settings(lv.settings_file, false); }
    TempDir dir;
    shell::Lumivane lv;
};

} // namespace

TEST(SettingsWindow, QuicksaveWritesTheWindowStateAndCarriesUnbuiltControls) {
    Window w(Json::parse(R"({
        "BRB_Text_Size": 30.0, "Hist_Log": true, "QT_Preset_0": "Back soon",
        "Camera_Profiles": {"HD Webcam": {"CAP_PROP_GAIN": 70.0, "AutoExp": 0}},
        "Hide_Intro_Popup": true
    })"));
    auto& lv = w.lv;
    lv.inputs.finishing.update([](auto& f) { f.is_mirrored = true; });
    lv.inputs.filters.update([](auto& f) { f.set(Effect::Vhs, true); });
    lv.inputs.background.update([](auto& b) {
        b.bg_pan.x = -12;
        b.bg_scale.x = 1.5;
    });
    lv.inputs.logo.update([](auto& l) { l.logo_pos = {320.5, 200}; });
    lv.interrogation_results = {{"HD Webcam", {"1280x720 30fps MJPG"}}};

    ASSERT_TRUE(lv.save_settings(false));
    const Json doc = w.saved();
    EXPECT_EQ(doc["Mirror"], true);
    EXPECT_EQ(doc["filters"].size(), common::default_effect_count);
    EXPECT_EQ(doc["filters"]["VHS"], true);
    EXPECT_EQ(doc["CamName"], "HD Webcam");
    EXPECT_EQ(doc["CamIndex"], 2);
    EXPECT_TRUE(doc["BG_Pan_X"].is_number_integer());
    EXPECT_EQ(doc["BG_Pan_X"], -12);
    EXPECT_EQ(doc["BG_Scale_X"], 1.5);
    EXPECT_EQ(doc["Logo_X"], 320.5);
    EXPECT_EQ(doc["Logo_W"], 188);
    EXPECT_EQ(doc["Performance_Mode"], 1);
    EXPECT_EQ(doc["AI_W"], 640);
    EXPECT_EQ(doc["Interrogation_Results"]["HD Webcam"][0], "1280x720 30fps MJPG");
    // "WxH+X+Y" of the window.
    const std::string geo = doc["GUI_Geometry"];
    EXPECT_EQ(geo.rfind(std::to_string(lv.width()) + "x" + std::to_string(lv.height()) + "+", 0),
              0u)
        << geo;
    // Values whose controls are not built yet stay as stored.
    EXPECT_EQ(doc["BRB_Text_Size"], 30.0);
    EXPECT_EQ(doc["Hist_Log"], true);
    EXPECT_EQ(doc["QT_Preset_0"], "Back soon");
    EXPECT_EQ(doc["Camera_Profiles"]["HD Webcam"], Json({{"CAP_PROP_GAIN", 70.0}, {"AutoExp", 0}}));
    EXPECT_EQ(doc["Hide_Intro_Popup"], true);
    EXPECT_EQ(lv.saved_settings, doc);
}

TEST(SettingsWindow, ApplySetsTheWindowStateAndTheSwitches) {
    Window w(Json::object());
    auto& lv = w.lv;
    const auto bg = w.dir.path() / "gone.png";
    lv.apply_settings_dict(Json::parse(R"({
        "Mirror": 1, "filters": {"Blur": true, "Extra": true},
        "Eye_Color_BGR": [10, 20, 30], "BRB_Text_Size": 40,
        "BG_Path": ")" + bg.string() + R"(", "BG_Apply": true, "BG_Pan_X": 5,
        "Logo_W": 100, "Logo_H": 50, "Logo_Apply": true,
        "Overlay_X": 100, "Overlay_Apply": 1,
        "Interrogation_Results": {"USB Capture": ["640x480 30fps YUYV"]},
        "Performance_Mode": 0, "Broadcast_Mode": "Spout"
    })"));
    const auto& in = lv.inputs;
    EXPECT_TRUE(in.finishing.load()->is_mirrored);
    const auto filters = in.filters.load();
    EXPECT_TRUE(filters->on(Effect::Blur));
    EXPECT_FALSE(filters->on(Effect::Vhs));
    EXPECT_EQ(filters->entries().size(), common::default_effect_count + 1);
    EXPECT_EQ(filters->entries()[1],
              common::EffectSwitches::Entry(common::EffectSwitches::Unknown{"Extra", true}));
    EXPECT_EQ(in.eye_colour.load()->eye_color_bgr, (std::array<int, 3>{10, 20, 30}));
    EXPECT_EQ(in.finishing.load()->brb_text_size, 40.0);
    // A background file that is gone is never switched on.
    EXPECT_EQ(lv.background.custom_bg_path, bg.string());
    EXPECT_FALSE(in.background.load()->custom_bg_active);
    EXPECT_EQ(in.background.load()->bg_pan.x, 5);
    EXPECT_EQ(in.logo.load()->logo_current_w, 100);
    EXPECT_EQ(in.logo.load()->logo_current_h, 50);
    EXPECT_TRUE(in.logo.load()->custom_logo_active);
    EXPECT_EQ(in.overlay.load()->overlay_pos.x, 100);
    EXPECT_TRUE(in.overlay.load()->overlay_active);
    EXPECT_EQ(lv.interrogation_results["USB Capture"][0], "640x480 30fps YUYV");
    EXPECT_EQ(lv.panel->perf_switch->get(), 0);
    EXPECT_EQ(lv.panel->ai_w, 960);
    EXPECT_EQ(in.outputs.load()->broadcast_mode, "Spout");

    // The next save keeps what the apply set.
    ASSERT_TRUE(lv.save_settings(false));
    const Json doc = w.saved();
    EXPECT_EQ(doc["Performance_Mode"], 0);
    EXPECT_EQ(doc["Broadcast_Mode"], "Spout");
    EXPECT_EQ(doc["filters"]["Extra"], true);
    EXPECT_EQ(doc["Logo_H"], 50);
}

// A profile load replaces the effect switches: every check box of a switch
// shows the loaded state, on whichever tab it sits.
TEST(SettingsWindow, ALoadedProfileShowsItsSwitchesOnEveryBox) {
    Window w(Json::object());
    auto& p = *w.lv.panel;
    const std::vector<std::pair<const char*, panel::CheckBox*>> blur_boxes = {
        {"camera", p.camera_widgets.cb_blur_bg_cam},
        {"backgrounds", p.bg_widgets.cb_blur_bg},
        {"interact", p.interact.cb_blur_bg_int},
        {"creative", p.tab_filters->findChild<panel::CheckBox*>("cb_blur_main")}};
    for (bool on : {true, false}) {
        testing::internal::CaptureStdout();
        w.lv.apply_settings_dict(Json{{"filters", {{"Blur", on}, {"Blur Subj", on}, {"VHS", on}}}});
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(w.lv.inputs.filters.load()->on(Effect::Blur), on);
        for (const auto& [tab, box] : blur_boxes) {
            ASSERT_NE(box, nullptr) << tab;
            EXPECT_EQ(box->isChecked(), on) << tab;
        }
        EXPECT_EQ(p.camera_widgets.cb_blur_subj_cam->isChecked(), on);
        EXPECT_EQ(p.bg_widgets.cb_blur_subj->isChecked(), on);
        EXPECT_EQ(p.tab_filters->findChild<panel::CheckBox*>("cb_vhs")->isChecked(), on);
    }
}

// A profile's switches keep their order and the names this program does not
// know; the effects it names are the ones that run. Defaults it lacks follow,
// off, in their own order.
TEST(SettingsWindow, AProfileKeepsItsSwitchOrderAndUnknownNamesThroughASave) {
    Window w(Json::object());
    const auto profile = w.dir.path() / "evening.qnsets";
    std::ofstream(profile) << R"({"filters": {"Mesh": true, "Sparkle Trail": true,
        "VHS": false, "Blur": true, "Old Glow": false, "Palette": 1}})";
    testing::internal::CaptureStdout();
    w.lv.apply_settings_dict(settings::read_settings_document(profile, "Settings: "));
    testing::internal::GetCapturedStdout();

    const auto f = w.lv.inputs.filters.load();
    EXPECT_TRUE(f->on(Effect::Mesh));
    EXPECT_TRUE(f->on(Effect::Blur));
    EXPECT_TRUE(f->on(Effect::Palette));
    EXPECT_FALSE(f->on(Effect::Vhs));
    EXPECT_FALSE(f->on(Effect::Cubic));
    EXPECT_TRUE(w.lv.panel->tab_filters->findChild<panel::CheckBox*>("cb_mesh")->isChecked());

    ASSERT_TRUE(w.lv.save_settings(false));
    const Json doc = w.saved();
    std::vector<std::pair<std::string, bool>> written;
    for (const auto& [name, on] : doc["filters"].items())
        written.emplace_back(name, on.get<bool>());
    std::vector<std::pair<std::string, bool>> expected = {
        {"Mesh", true}, {"Sparkle Trail", true}, {"VHS", false},
        {"Blur", true}, {"Old Glow", false},     {"Palette", true}};
    for (const char* name : {"Palette Subj", "Blur Subj", "Pixel", "Pixel Subj", "Fullpix", "Star",
                             "Flame", "Zap2F", "Zap2H", "Chicken", "Logo", "Cubic", "Live Hist",
                             "Eye color", "Pointer", "Face Blur", "Edge Subject"})
        expected.emplace_back(name, false);
    EXPECT_EQ(written, expected);
}

// A loaded profile's "Mirror" is shown on the camera tab's box as well as
// applied to the output, so the box never says the opposite of the picture.
TEST(SettingsWindow, ALoadedProfileShowsItsMirrorOnTheBox) {
    Window w(Json::object());
    panel::CheckBox* box = w.lv.panel->camera_widgets.cb_mirror;
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->isChecked());
    for (bool on : {true, false}) {
        testing::internal::CaptureStdout();
        w.lv.apply_settings_dict(Json{{"Mirror", on}});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(w.lv.inputs.finishing.load()->is_mirrored, on);
        EXPECT_EQ(box->isChecked(), on);
    }
}

// The window makes its settings controller once, before the data folders and
// the panel exist: the QuickSave command must follow the window's current save
// target, not what it was when the controller was made.
TEST(SettingsWindow, QuickSaveCommandFollowsTheCurrentSaveTarget) {
    // A key no control produces, so the save writes what the dictionary holds.
    Window w(Json{{"Hide_Hardware_Warning", 30.0}});
    auto& lv = w.lv;
    ASSERT_TRUE(lv.commands.run("save_settings"));
    EXPECT_EQ(w.saved()["Hide_Hardware_Warning"], 30.0);

    lv.settings_file = w.dir.path() / "studio.qnsets";
    lv.saved_settings["Hide_Hardware_Warning"] = 36.0;
    ASSERT_TRUE(lv.commands.run("save_settings"));
    EXPECT_EQ(settings::load_settings(lv.settings_file, false)["Hide_Hardware_Warning"], 36.0);
}

// The output mode reaches the render loop through its control, at start-up
// and from a profile: "Live Window" is the virtual camera, an output the
// program does not know is passed on as it is, and the save writes what the
// header shows.
TEST(SettingsWindow, TheOutputModeReachesTheRenderLoopAtStartAndFromAProfile) {
    struct Case {
        Json stored;
        std::string output;
    } cases[] = {
        {"Spout", "Spout"},
        {"Live Window", "Virtual Cam"},
        {"NDI", "NDI"},
        {42, "Virtual Cam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        testing::internal::CaptureStdout();
        Window start(Json{{"Broadcast_Mode", c.stored}});
        EXPECT_EQ(start.lv.inputs.outputs.load()->broadcast_mode, c.output);
        ASSERT_TRUE(start.lv.save_settings(false));
        EXPECT_EQ(start.saved()["Broadcast_Mode"], c.output);

        Window loaded(Json::object());
        loaded.lv.apply_settings_dict(Json{{"Broadcast_Mode", c.stored}});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(loaded.lv.inputs.outputs.load()->broadcast_mode, c.output);
    }
}
