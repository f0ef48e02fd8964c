// The camera's stored values through the main window: the start-up sync and
// re-push from the settings' camera profile, and the per-camera apply of a
// switch from "cam_config.json", on a fake device.
#include "camera_control/camera_controller.h"
#include "camera_control/camera_switch.h"
#include "capture/camera_fixture.h"
#include "capture/threaded_camera.h"
#include "common/command_ids.h"
#include "panel/widgets.h"
#include "shell/camera_tab.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <fstream>

using namespace lumivane;
using lumivane::test::TempDir;
using Json = nlohmann::ordered_json;

namespace {

// Boots the main window on a fake capture source with two cameras and checks which stored values
// reach the device, the panel rows and the render inputs. The fixture seeds a camera profile, runs
// the boot steps as far as the panel's start, and stops the camera worker and the camera when it
// goes. The tests then let the Qt event loop run for fixed times, because the start-up sync and a
// switch's completion arrive through timers and queued calls; a plain sleep would hold them back.
// Device writes are checked in the source's log, which is cleared before a step whose own writes
// matter.
void spin_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Compares whole lines, so the value must be spelled as the source logs it: "140" matches, "140.0"
// would not.
bool has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// Builds the log line of an accepted write, so a write the device refused does not match.
// Brightness is property 10 in OpenCV, so a value of 140 gives "set 10 140 ok".
std::string set(int prop, const std::string& v) {
    return "set " + std::to_string(prop) + " " + v + " ok";
}

struct Boot {
    TempDir data;
    std::shared_ptr<platform::FakeCaptureSource> source =
        std::make_shared<platform::FakeCaptureSource>();
    // Declared before the window because the camera keeps a pointer to it: members are destroyed
    // in reverse order, so the window goes first.
    common::FakeClock clock;
    shell::Lumivane lv;

    // The paths, the camera list, the camera factory and the stored profile must be in place
    // before the boot steps run, since those steps use them.
    Boot() {
        auto cam = capture::test::solid_camera(320, 180, cv::Scalar(90, 100, 110));
        // Without a device gamma the "Gamma" row is the software one.
        cam.absent = {cv::CAP_PROP_ZOOM, cv::CAP_PROP_GAMMA};
        source->add_camera(1, cam);
        auto other = capture::test::solid_camera(320, 180, cv::Scalar(10, 20, 30));
        other.absent = cam.absent;
        source->add_camera(2, other);
        lv.appdata_path = data.path();
        lv.settings_file = data.path() / "quicksave-settings.json";
        // The indices 1 and 2 are those the fake cameras were added under; a listed name with
        // another index would open no device.
        lv.list_cameras = [] {
            return std::vector<platform::VideoDevice>{{1, "HD Webcam", "/dev/video1"},
                                                      {2, "Cam B", "/dev/video2"}};
        };
        // Captures this for the shared source and the clock, so a Boot must stay where it was
        // built. The Linux plan is named outright, which keeps the negotiation the same on
        // whichever platform the test runs.
        lv.make_camera = [this](const capture::CameraParams& p) {
            capture::CameraServices s;
            s.devices = source;
            s.clock = &clock;
            s.plan = capture::linux_negotiation_plan;
            return std::make_shared<capture::ThreadedCamera>(p, s);
        };
        lv.saved_settings = Json::parse(R"({"Camera_Profiles": {"HD Webcam": {
            "CAP_PROP_BRIGHTNESS": 140.0, "CAP_PROP_GAIN": 33.0, "AutoExp": false}}})");
        using Step = shell::Lumivane::BootStep;
        testing::internal::CaptureStdout();
        for (Step step :
             {Step::Splash, Step::Camera, Step::RuntimeState, Step::ControlPanel, Step::PanelStart})
            lv.run_step(step);
        testing::internal::GetCapturedStdout();
    }
    // Stops the controller before the camera it works on, and both before the members are
    // destroyed. Either may be null if the boot did not get as far as making it.
    ~Boot() {
        if (lv.camera_control)
            lv.camera_control->stop(2.0);
        if (lv.vs)
            lv.vs->stop();
    }
    // Waits up to about 2 s (200 turns of 10 ms) for the controller to finish, then 20 ms more for
    // results still queued to the main thread. It does not fail on a timeout; the checks that
    // follow show it.
    void settle() {
        for (int i = 0; i < 200 && lv.camera_control && lv.camera_control->busy(); ++i)
            spin_ms(10);
        spin_ms(20);
    }
};

TEST(CameraProfilesBoot, StartUpSyncAndRepushThenTheSwitchAppliesTheCamerasRecord) {
    Boot b;
    ASSERT_TRUE(b.lv.camera_tab);
    auto& rows = b.lv.camera_tab->rows();
    // The sync 100 ms after the build, its fetch 1.5 s later.
    spin_ms(2200);
    // The sync and its fetch take about 1.6 s together, so the 2.2 s wait leaves some 600 ms
    // before this drains the worker.
    b.settle();
    const auto log = b.source->log();
    EXPECT_TRUE(has(log, set(cv::CAP_PROP_BRIGHTNESS, "140")));
    EXPECT_TRUE(has(log, set(cv::CAP_PROP_GAIN, "33"))) << "automatic exposure is off";
    EXPECT_EQ(rows.view(0)->value(), 140);
    EXPECT_EQ(b.lv.panel->camera_widgets.hw_rows[9].value_label->text(), "N/A");
    EXPECT_FALSE(b.lv.panel->camera_widgets.cb_auto_exp->get());
    EXPECT_TRUE(rows.profile_restored());

    // The re-push a second after the engine starts.
    b.source->clear_log();
    testing::internal::CaptureStdout();
    // Called directly instead of waiting for its timer. The log was cleared just before, so the
    // 140 found below was written by this call and not by the start-up sync.
    b.lv.deferred_hardware_sync();
    b.settle();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(">>> Dynamic Hardware Refocus: Overwriting camera startup flush... <<<"),
              std::string::npos)
        << out;
    EXPECT_EQ(b.lv.panel->camera_widgets.hw_rows[0].value_label->text(), "140");
    EXPECT_TRUE(has(b.source->log(), set(cv::CAP_PROP_BRIGHTNESS, "140")));

    // A switch's completion applies the record of the camera at its index,
    // as an earlier session left it (the start-up sync saved this one's).
    std::ofstream(b.data.path() / "cam_config.json", std::ios::binary) << R"({
        "hardware_profiles": {"HD Webcam_1": {
            "csb_sets": {"Body Bright": 2.0},
            "hw_settings": {"CAP_PROP_CONTRAST": 99.0}}}})";
    b.source->clear_log();
    testing::internal::CaptureStdout();
    b.lv.apply_per_camera_settings("HD Webcam", 1);
    // The file holds a record for "HD Webcam_1" only, yet the success line is expected for index 4
    // as well. Body Bright must still be 2.0 afterwards, so this second call may not undo the
    // first.
    b.lv.apply_per_camera_settings("HD Webcam", 4);
    b.settle();
    const std::string applied = testing::internal::GetCapturedStdout();
    EXPECT_NE(applied.find("SUCCESS: CSBsets loaded for HD Webcam_1\n"), std::string::npos)
        << applied;
    EXPECT_NE(applied.find("SUCCESS: CSBsets loaded for HD Webcam_4\n"), std::string::npos);
    EXPECT_TRUE(has(b.source->log(), set(cv::CAP_PROP_CONTRAST, "99")));
    EXPECT_EQ(b.lv.inputs.subject.load()->body_bright, 2.0);
}

// Values set on one camera survive a switch to another and back: the
// outgoing camera's profile is stored before the switch.
TEST(CameraProfilesBoot, ASwitchAwayAndBackKeepsTheCamerasSoftwareAndDeviceValues) {
    Boot b;
    ASSERT_TRUE(b.lv.camera_tab && b.lv.camera_switch);
    spin_ms(2200);
    b.settle();
    ASSERT_TRUE(b.lv.camera_tab->rows().profile_restored());
    panel::Slider* gamma_slider = nullptr; // the software row, not the device's
    // Several sliders can carry the label "Gamma", so the declaration's id picks the one wanted.
    // Entries may have no declaration, hence the null check.
    for (size_t i : b.lv.all_sliders.find("Gamma"))
        if (const auto& e = b.lv.all_sliders[i];
            e.decl && e.decl->id == settings::Control::CamGamma)
            gamma_slider = e.slider;
    panel::Slider* bright_slider = b.lv.panel->camera_widgets.hw_rows[0].slider;
    ASSERT_TRUE(gamma_slider && bright_slider);
    // 2.18 and 150 differ from the stored profile (brightness 140) and from the 0.5 and 60 set on
    // the other camera later, so a value from the wrong place shows up.
    gamma_slider->apply_user_value(2.18);
    bright_slider->apply_user_value(150);
    b.settle();

    // Waits up to about 3 s for the switch to end, then for the sync that follows it. An ASSERT in
    // here leaves only the lambda, not the test.
    auto switch_to = [&](const std::string& cam) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(b.lv.camera_switch->apply(cam, "320x180 30fps MJPG"));
        for (int i = 0; i < 300 && b.lv.camera_switch->switch_in_progress(); ++i)
            spin_ms(10);
        spin_ms(1700); // the sync's device half
        b.settle();
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(b.lv.camera_switch->switch_in_progress());
    };
    switch_to("Cam B");
    EXPECT_EQ(b.lv.current_cam_name, "Cam B");
    gamma_slider->apply_user_value(0.5);
    bright_slider->apply_user_value(60);
    b.settle();
    // Without this, the 150 written when the slider was moved would satisfy the last check even if
    // the switch back wrote nothing.
    b.source->clear_log();
    switch_to("HD Webcam");
    EXPECT_EQ(b.lv.current_cam_name, "HD Webcam");
    EXPECT_NEAR(gamma_slider->get(), 2.18, 1e-9);
    EXPECT_NEAR(b.lv.inputs.colour.load()->cam_gamma, 2.18, 1e-9);
    EXPECT_EQ(bright_slider->get(), 150);
    EXPECT_EQ(b.lv.panel->camera_widgets.hw_rows[0].value_label->text(), "150");
    EXPECT_TRUE(has(b.source->log(), set(cv::CAP_PROP_BRIGHTNESS, "150")));
}

// Reset with the camera OFF: the device takes none of the rows' values, and
// the window says so once, not only the console.
TEST(CameraProfilesBoot, ResetWithTheCameraOffSaysInTheWindowWhatTheDeviceDidNotTake) {
    Boot b;
    spin_ms(2200);
    b.settle();
    b.lv.toggle_camera_power(false);
    b.settle();
    ASSERT_TRUE(b.lv.vs->standby.load());
    testing::internal::CaptureStdout();
    b.lv.commands.run(lumivane::commands::reset_camera_defaults);
    b.settle();
    // Gives the message box time to be put up through the event loop before it is looked for.
    spin_ms(400);
    testing::internal::GetCapturedStdout();
    const auto boxes = b.lv.findChildren<QMessageBox*>(QStringLiteral("refusal"));
    ASSERT_EQ(boxes.size(), 1) << "one message for the whole reset";
    const std::string text = boxes.front()->text().toStdString();
    EXPECT_TRUE(boxes.front()->isVisible());
    // rfind with position 0 tests the start of the text: it returns 0 when the message begins with
    // these words.
    EXPECT_EQ(text.rfind("The camera did not take ", 0), 0u) << text;
    EXPECT_NE(text.find("Exposure -6"), std::string::npos) << text;
    EXPECT_NE(text.find("The camera is OFF"), std::string::npos) << text;
    boxes.front()->close();
}

} // namespace
