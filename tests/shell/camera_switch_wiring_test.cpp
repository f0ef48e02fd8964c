// The camera switch over the main window's own state: what a switch resets
// and shows, with the panel built and no camera object.
#include "camera_control/camera_switch.h"
#include "camera_control/driver_session.h"
#include "common/command_ids.h"
#include "panel/driver_dialog.h"
#include "panel/hardware_window.h"
#include "panel/widgets.h"
#include "platform/fake_capture.h"
#include "settings/settings_file.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace lumivane;
using Json = nlohmann::ordered_json;

namespace {

// Drives camera switches, scans and firmware requests through the main window and checks what they
// leave in its state, its panel, its message boxes and "cam_config.json". The fixture sets the
// paths, reads the first settings and runs the boot steps without the camera step, so a test fills
// in the camera list, the stored answers or a driver session itself. A switch goes either straight
// to the switch object or through the resolution window's confirmation, which must be opened by
// its command first. Refusals are looked for both in the captured console text and in a child box
// named "refusal".
struct Window {
    Window() {
        lv.appdata_path = dir.path();
        lv.settings_file = dir.path() / settings::quicksave_file_name;
        lv.current_cam_name = "HD Webcam";
        testing::internal::CaptureStdout();
        using Step = shell::Lumivane::BootStep;
        lv.read_first_settings();
        for (Step step : {Step::MediaState, Step::RuntimeState, Step::Splash, Step::ControlPanel})
            lv.run_step(step);
        testing::internal::GetCapturedStdout();
    }
    // Finds a panel widget by its Qt object name. The result is null when the name is missing or
    // belongs to a widget of another type, so callers assert it before use.
    template <typename T> T* named(const char* name) {
        return lv.panel->main_container->findChild<T*>(QString::fromLatin1(name));
    }
    // Declared before the window so that the folder outlives the window that writes into it.
    test::TempDir dir;
    shell::Lumivane lv;
};

TEST(CameraSwitchWiring, ASwitchResetsTheOutputsLiveWindowAndLayersAndShowsTheNewCamera) {
    Window w;
    auto& lv = w.lv;
    ASSERT_TRUE(lv.panel && lv.panel->live_window_switch);
    // The state a switch has to clear is switched on first: live window, viewport, snap and a
    // stored back image. Otherwise the checks below would pass on the defaults.
    lv.panel->live_window_switch->select();
    lv.set_live_window_flag(1);
    lv.render_state.viewport_thread_active = true;
    lv.render_state.is_snapped = true;
    lv.render_state.backimage.store(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)));

    lv.commands.run(lumivane::commands::open_camera_resolution_window);
    ASSERT_TRUE(lv.hardware_config && lv.hardware_config->cam_res_window);

    testing::internal::CaptureStdout();
    // No camera list was filled in, so "Cam X" has no index of its own and the switch runs without
    // a device behind it.
    ASSERT_TRUE(lv.camera_switch->apply("Cam X", "2560x1440 30fps MJPG"));
    const std::string out = testing::internal::GetCapturedStdout();
    // Lets queued Qt work run before the labels and the resolution window are looked at.
    QApplication::processEvents();

    EXPECT_NE(out.find(">>> HARDWARE LOCKED INTO: 2560x1440 @ 30fps [MJPG] <<<"),
              std::string::npos);
    EXPECT_EQ(lv.current_cam_name, "Cam X");
    EXPECT_EQ(lv.current_cam_index, 0) << "an unlisted name opens index 0";
    EXPECT_EQ(lv.current_res_string, "2560x1440 30fps MJPG");
    const auto sizes = lv.inputs.sizes.get();
    // The work and output sizes are not simply the camera's mode: 2560x1440 comes down to
    // 1280x720, while the 640x480 of a later test stays as it is.
    EXPECT_EQ(sizes.work, cv::Size(1280, 720));
    EXPECT_EQ(sizes.out, cv::Size(1280, 720));
    EXPECT_TRUE(lv.render_state.output_reset_requested) << "the render thread reopens the outputs";
    EXPECT_FALSE(lv.panel->live_window_switch->get()) << "switched off without its command";
    EXPECT_FALSE(lv.inputs.outputs.load()->live_window_flag);
    EXPECT_FALSE(lv.render_state.viewport_thread_active);
    EXPECT_FALSE(lv.render_state.is_snapped);
    EXPECT_FALSE(lv.render_state.backimage.load());
    EXPECT_FALSE(lv.hardware_config->cam_res_window) << "the window closes";

    auto* prefix = w.named<QLabel>("lbl_current_prefix");
    auto* status = w.named<QLabel>("lbl_cam_status");
    auto* select = w.named<QPushButton>("btn_cam_res");
    ASSERT_TRUE(prefix && status && select);
    EXPECT_EQ(prefix->text(), "Current (CAM -0):");
    EXPECT_EQ(status->text(), "Vid IN 2560x1440, Vid OUT 1280x720");
    EXPECT_TRUE(select->isEnabled()) << "a switch that could not open a camera frees the button";

    // Parsing throws if the file was not written, which fails the test. The file keeps the
    // camera's mode, 2560x1440, and not the reduced work size.
    const Json cfg = Json::parse(std::ifstream(w.dir.path() / "cam_config.json"));
    EXPECT_EQ(cfg["camera_name"], "Cam X");
    EXPECT_EQ(cfg["width"], 2560);
    EXPECT_EQ(cfg["height"], 1440);
    EXPECT_EQ(cfg["res_string"], "2560x1440 30fps MJPG");
}

TEST(CameraSwitchWiring, APlaceholderChangesNothingAndLeavesTheWindowOpen) {
    Window w;
    auto& lv = w.lv;
    lv.commands.run(lumivane::commands::open_camera_resolution_window);
    // The text holds no "WxH" mode, so the switch is refused before it touches the name, the mode
    // or the file.
    EXPECT_FALSE(lv.camera_switch->apply("HD Webcam", "Pending Interrogation..."));
    EXPECT_TRUE(lv.hardware_config->cam_res_window);
    EXPECT_EQ(lv.current_cam_name, "HD Webcam");
    // The mode is optional and still unset, so a refused text must not be stored as if it were
    // one.
    EXPECT_FALSE(lv.current_res_string);
    EXPECT_FALSE(std::filesystem::exists(w.dir.path() / "cam_config.json"));
}

// The stored "do not show again" answer is a flag like every other: 1 from
// a hand-edited file hides the warning too; a text is no answer (one line).
TEST(CameraSwitchWiring, TheStoredWarningAnswerReadsAsAFlag) {
    // For each stored answer: whether the warning window appears, and whether the console names
    // the key. Null counts as no answer and is passed over quietly; the text "yes" also brings up
    // the warning but is reported.
    struct Case {
        Json stored;
        bool warned;
        bool line;
    } cases[] = {
        {true, false, false},   {1, false, false},   {false, true, false},
        {nullptr, true, false}, {"yes", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        Window w;
        auto& lv = w.lv;
        // Set after the boot, so the answer has to be read from the settings when the user
        // confirms, not kept from start-up.
        lv.saved_settings["Hide_Hardware_Warning"] = c.stored;
        lv.commands.run(lumivane::commands::open_camera_resolution_window);
        ASSERT_TRUE(lv.hardware_config);
        // The capture starts after the resolution window is open, so the line looked for can only
        // come from the confirmation.
        testing::internal::CaptureStdout();
        lv.hardware_config->confirm_and_apply();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(bool(lv.hardware_config->warning_window), c.warned);
        EXPECT_EQ(out.find("\"Hide_Hardware_Warning\"") != std::string::npos, c.line) << out;
        if (lv.hardware_config->warning_window)
            lv.hardware_config->warning_window->close();
    }
}

TEST(CameraSwitchWiring, NoSwitchWhileTheDeviceIsLentToCamFirmwr) {
    Window w;
    auto& lv = w.lv;
    lv.cameras.cam_list = {"Cam A"};
    lv.cameras.cam_mapping = {{"Cam A", 3}};
    lv.current_cam_name = "Cam A";
    lv.current_res_string = "640x480 30fps MJPG";
    // Skips the warning window, so that confirming goes straight on to the switch and meets the
    // refusal there.
    lv.saved_settings["Hide_Hardware_Warning"] = true;
    // Stands for a firmware window holding the device: index 3 is the one "Cam A" maps to. There
    // is no camera object, hence the null first argument.
    lv.driver_session = std::make_shared<camera_control::DriverSession>(
        nullptr, std::make_shared<platform::FakeCaptureSource>(), 3,
        camera_control::DriverSession::Options{});
    lv.commands.run(lumivane::commands::open_camera_resolution_window);
    testing::internal::CaptureStdout();
    lv.hardware_config->confirm_and_apply();
    const std::string refused = testing::internal::GetCapturedStdout();
    EXPECT_NE(refused.find("Close the camera firmware window"), std::string::npos);
    // Said where the user looks, not only on the console.
    auto* box = lv.findChild<QMessageBox*>(QStringLiteral("refusal"));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(QStringLiteral("Close the camera firmware window")));
    box->close();
    EXPECT_FALSE(lv.camera_switch->switch_in_progress());
    // The window stays open after a refusal, so the user can confirm again once the device is
    // free.
    EXPECT_TRUE(lv.hardware_config->cam_res_window);

    // Ends the loan. The same confirmation in the same window must now go through, which shows
    // that the session alone stood in the way.
    lv.driver_session.reset();
    testing::internal::CaptureStdout();
    lv.hardware_config->confirm_and_apply();
    testing::internal::GetCapturedStdout();
    // Here the index comes from the camera mapping, unlike an unlisted name, which falls back to
    // 0.
    EXPECT_EQ(lv.current_cam_index, 3);
    EXPECT_EQ(lv.inputs.sizes.get().work, cv::Size(640, 480));
}

// Cam-Firmwr without a camera says so in the window, not only on the console.
TEST(CameraSwitchWiring, CamFirmwrWithoutACameraIsRefusedInAMessageBox) {
    Window w;
    testing::internal::CaptureStdout();
    // The fixture runs no camera step, so there is nothing to lend; the request must end in the
    // message and leave no session behind, since a session would block later switches.
    w.lv.open_cam_settings();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cam-Firmwr: there is no camera to open."), std::string::npos);
    auto* box = w.lv.findChild<QMessageBox*>(QStringLiteral("refusal"));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("Cam-Firmwr: there is no camera to open."));
    EXPECT_FALSE(w.lv.driver_session);
}

// Done with a typed range that leaves no whole number (0.2 to 0.8 would pin
// Brightness to 0..0): the row is refused with its message in the window.
TEST(CameraSwitchWiring, DoneRefusesARangeWithNoWholeNumberSpan) {
    Window w;
    testing::internal::CaptureStdout();
    // A row is the name with its low and high ends as typed text. It is handed over directly,
    // without opening the dialog, and the message must quote both ends as they were typed.
    const std::vector<panel::TypedRangeRow> typed{{"Brightness", "0.2", "0.8"}};
    w.lv.driver_settings_done(typed);
    testing::internal::GetCapturedStdout();
    auto* box = w.lv.findChild<QMessageBox*>(QStringLiteral("refusal"));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().contains(QStringLiteral("Brightness: 0.2 to 0.8")))
        << box->text().toStdString();
}

TEST(CameraSwitchWiring, AScanOfACameraThatCannotBeAskedStoresTheFallbackListAndSavesIt) {
    Window w;
    auto& lv = w.lv;
    lv.cameras.cam_list = {"HD Webcam"};
    lv.cameras.cam_mapping = {{"HD Webcam", 4093}}; // no such device node
    lv.commands.run(lumivane::commands::open_camera_resolution_window);
    auto& hw = *lv.hardware_config;
    testing::internal::CaptureStdout();
    hw._run_hardware_interrogation();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The scan ends through the event loop, so events are processed in short turns until it is
    // done. The 20 s limit keeps a scan that never ends from hanging the test; the assertion after
    // it turns that into a failure.
    while (hw.is_interrogating() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Taken before the assertion, so a failure there does not leave the console captured for the
    // tests that follow.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(hw.is_interrogating());
    EXPECT_NE(out.find("Interrogation error for HD Webcam: "), std::string::npos) << out;
    // The status reports success although the camera could not be asked: storing the fallback list
    // of nine modes counts as a finished scan, and the dropdown offers 2560x1440 from it.
    EXPECT_EQ(hw.lbl_interrogation_status->text(), "Hardware mapped successfully.");
    EXPECT_EQ(lv.interrogation_results["HD Webcam"].size(), 9u);
    EXPECT_EQ(hw.sub_res_dropdown->get(), "2560x1440 30fps MJPG");

    testing::internal::CaptureStdout();
    lv.save_settings(false);
    testing::internal::GetCapturedStdout();
    // Read back from disk, so the comparison covers what was written and not just the window's own
    // copy.
    const Json saved = settings::load_settings(lv.settings_file, false);
    EXPECT_EQ(saved["Interrogation_Results"], lv.interrogation_results);
}

} // namespace
