/*
 * Builds a real control panel with six slider rows and a settings controller over it, while
 * everything around them is faked. The constructor fills two context structs with pointers to the
 * fixture's own members, so the panel, the controller and a test all look at the same stored
 * settings, file path and slider registry. What the controller asks of its surroundings ends up in
 * FakeSettingsHost, `requests` and `reports`, where a test reads it back. A load needs
 * `dialog_answer` set first, then load_profile() to run the event loop until the controller has
 * finished. The two functions at the end supply sample data for a save.
 */
#pragma once

#include "panel/control_panel.h"
#include "panel/fake_host.h"
#include "panel/settings_controller.h"
#include "settings/settings_writer.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>

#include <fstream>
#include <map>
#include <sstream>

namespace lumivane::test {

using settings::Json;

// Binary mode keeps line breaks as stored, so tests can compare files byte for byte. A file that
// cannot be opened gives the same empty string as an empty one.
inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rest of the program as the settings operations see it.
class FakeSettingsHost : public panel::SettingsHost {
public:
    Json state = Json::object(); // what collect_settings produces
    settings::CameraProfileInput camera;
    std::string cam_name = "HD Webcam";
    std::string qand_path;
    // Makes resave_pipeline() throw before it records the path, so a failed resave leaves no entry
    // in `resaved`.
    bool fail_resave = false;
    // Names of the host calls in the order they came. resave_pipeline() and the two getters do not
    // appear here; resaved paths have a list of their own.
    std::vector<std::string> calls;
    std::vector<std::string> resaved;
    // Empty until the first apply_settings_plan(), then the latest plan; an earlier one is
    // overwritten.
    std::optional<settings::ApplyPlan> plan;

    void save_current_hardware_profile() override { calls.push_back("hardware_profile"); }
    // Merges `state` key by key, so keys that `in.produced` already holds and `state` lacks are
    // left in place. The camera input is replaced as a whole.
    void collect_settings(settings::SaveInput& in) override {
        calls.push_back("collect");
        for (const auto& [k, v] : state.items())
            in.produced[k] = v;
        in.camera = camera;
    }
    void apply_settings_plan(const settings::ApplyPlan& p) override {
        calls.push_back("apply_plan");
        plan = p;
    }
    void sync_camera_hardware() override { calls.push_back("sync_camera_hardware"); }
    std::string current_cam_name() const override { return cam_name; }
    std::string active_qand_path() const override { return qand_path; }
    void resave_pipeline(const std::string& path) override {
        if (fail_resave)
            throw std::runtime_error("disk full");
        resaved.push_back(path);
    }
};

// The panel's frame without the tabs' own rows: the fixture registers rows
// of its own.
class FrameOnlyPanel : public panel::ControlPanel {
public:
    using panel::ControlPanel::ControlPanel;

protected:
    void build_chunk_2_tabs() override {}
    void build_chunk_3_tabs() override {}
};

// A built control panel with a few registered slider rows, a settings file
// in a temporary folder and the settings operations over them.
struct SettingsFixture {
    // The order matters: the panel is built and has its rows before the controller is made over
    // the same registry. `stored` is in saved_settings before the panel receives a pointer to it,
    // and an empty `file` means a path inside the temporary folder.
    explicit SettingsFixture(Json stored = Json::object(), std::filesystem::path file = {})
        : saved_settings(std::move(stored)) {
        settings_file = file.empty() ? dir.path() / "quicksave-settings.json" : file;
        window.resize(440, 600);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        panel::PanelContext pc;
        pc.window = &window;
        pc.window_layout = layout;
        // A child of the window, which deletes it; the fixture keeps no pointer.
        pc.splash_frame = new QWidget(&window);
        pc.host = &panel_host;
        pc.controls = &controls;
        pc.scheduler = &timers;
        pc.saved_settings = &saved_settings;
        pc.all_sliders = &all_sliders;
        pc.current_cam_name = host.cam_name;
        panel = std::make_unique<FrameOnlyPanel>(std::move(pc));
        panel->build_ui_synchronous();
        add_rows();

        panel::SettingsContext sc;
        sc.saved_settings = &saved_settings;
        sc.settings_file = &settings_file;
        sc.all_sliders = &all_sliders;
        // Looked up at each call instead of being stored as a pointer. The callbacks here capture
        // `this`, so the fixture has to stay at its address for as long as the controller lives.
        sc.panel = [this] { return panel.get(); };
        sc.appdata_path = &dir.path();
        sc.window = &window;
        sc.host = &host;
        sc.controls = &controls;
        sc.default_filters = {"Palette", "Blur", "VHS", "Eye color", "Edge Subject"};
        // Answers at once without opening a dialog. The request is kept before the answer is
        // given, so a test can check what was asked for.
        sc.file_dialog = [this](const panel::FileDialogRequest& r) {
            requests.push_back(r);
            return dialog_answer;
        };
        // Only the key is recorded, but the report still goes on to the console, so tests that
        // capture stdout see the usual line as well.
        sc.report = [this](std::string_view key, std::string_view why, std::string_view fb) {
            reports.push_back(std::string(key));
            settings::console_report()(key, why, fb);
        };
        controller = std::make_unique<panel::SettingsController>(std::move(sc));
    }

    // The program's own rows, from their declarations: float rows, integer
    // rows, a key held by two rows on different tabs.
    void add_rows() {
        // The order of creation is the order in the slider registry: CamGamma is 0, BodyBright 1,
        // BlurAmount 2, MinEdge 3, the second BlurAmount 4 and CustomFilterAlpha 5. Tests rely on
        // these indexes, so a new row belongs at the end.
        auto& rows = panel->rows();
        rows.current_parent = panel->tab_cam;
        auto row = [&](settings::Control id) {
            const std::string key = settings::key_of(id);
            // The key is captured by copy because the callback outlives this call. Both BlurAmount
            // rows append to the same list in `applied`.
            rows.create_row(settings::decl(id),
                            [this, key](double v) { applied[key].push_back(v); });
        };
        row(settings::Control::CamGamma);
        row(settings::Control::BodyBright);
        row(settings::Control::BlurAmount);
        rows.current_parent = panel->tab_filters;
        row(settings::Control::MinEdge);
        row(settings::Control::BlurAmount);
        row(settings::Control::CustomFilterAlpha);
        // Drops whatever the callbacks received while the rows were being made, so that `applied`
        // starts empty for the test.
        applied.clear();
    }

    // A profile load, up to its answer on the main thread.
    void load_profile() {
        controller->load_settings_file();
        QElapsedTimer t;
        t.start();
        // The answer arrives through the event loop, so the loop has to be run here. After 20
        // seconds the wait ends without an error of its own, and the caller's checks then run on
        // an unfinished load.
        while (controller->loading() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    std::vector<double> slider_values() const {
        std::vector<double> out;
        for (size_t i = 0; i < all_sliders.size(); ++i)
            out.push_back(all_sliders.value(i));
        return out;
    }

    // Declared first, so it exists before the members that use its path and is destroyed after
    // them.
    TempDir dir;
    Json saved_settings;
    std::filesystem::path settings_file;
    FakeHost panel_host;
    test::RecordingControls controls;
    FakeSettingsHost host;
    panel::ManualScheduler timers;
    panel::SliderRegistry all_sliders;
    QWidget window;
    std::unique_ptr<panel::ControlPanel> panel;
    // Declared after the panel and the window, so it is destroyed before both.
    std::unique_ptr<panel::SettingsController> controller;
    std::string dialog_answer;
    std::vector<panel::FileDialogRequest> requests;
    std::vector<std::string> reports;
    std::map<std::string, std::vector<double>> applied; // slider callbacks
};

// A full panel state as the program produces it.
inline Json fixture_state() {
    return Json::parse(R"({
        "Interrogation_Results": {"HD Webcam": ["1920x1080 30fps MJPG", "1280x720 30fps MJPG"],
                                  "Cam\u00e9ra Int\u00e9gr\u00e9e": ["640x480 30fps YUYV"]},
        "filters": {"Palette": false, "Blur": true, "VHS": false, "Eye color": false,
                    "Edge Subject": true},
        "Mirror": 1,
        "CamIndex": 0,
        "CamName": "HD Webcam",
        "Hist_Log": 0,
        "GUI_Geometry": "440x850+30+30",
        "Video_Flip": false,
        "Face_Mask_Apply": false,
        "Face_Mask_Color": [0.12, 0.4, 0.55],
        "Face_Mask_Cull": true,
        "Object_Color": [0.169, 0.522, 0.686],
        "BRB_Text_Color": [144, 255, 144],
        "BRB_Text_Size": 24.0,
        "QT_Preset_0": "Be right back...",
        "QT_Preset_1": "Hang on, fixing Audio",
        "QT_Preset_2": "I'm not getting your Audio",
        "QT_Preset_3": "",
        "BG_Path": "/home/ana/Pictures/bureau.png",
        "BG_Apply": 1,
        "BG_Pan_X": -12,
        "BG_Pan_Y": 30,
        "BG_Scale_X": 1.1,
        "BG_Scale_Y": 1.0,
        "BG_Flip_H": 0,
        "Logo_Path": "",
        "Logo_Apply": false,
        "Logo_X": 640,
        "Logo_Y": 360,
        "Logo_W": 188,
        "Logo_H": -1,
        "Overlay_Path": "",
        "Overlay_Apply": false,
        "Overlay_X": 640,
        "Overlay_Y": 360,
        "Overlay_W": 0,
        "Overlay_H": 0,
        "Eye_Color_BGR": [255, 230, 100],
        "Edge_Color_Hex": "#ADADAD",
        "Edge Sigma": 1.5,
        "Edge Smooth": 0.5,
        "Edge Min": 50.0,
        "Edge Max": 150.0,
        "Edge Alpha": 1.0,
        "Custom_Filter_Default_On": false,
        "Loaded_Qand_Path": ""
    })");
}

// The name equals both the default `cam_name` of FakeSettingsHost and CamName in fixture_state(),
// so the three describe one camera.
inline settings::CameraProfileInput fixture_camera() {
    settings::CameraProfileInput c;
    c.cam_name = "HD Webcam";
    c.hw = {{"CAP_PROP_BRIGHTNESS", 128.0}, {"CAP_PROP_GAIN", 70.0}, {"CAP_PROP_EXPOSURE", -6.0}};
    c.auto_exp = 1;
    return c;
}

} // namespace lumivane::test
