// The camera's stored values through the main window: the start-up sync and
// re-push from the settings' camera profile, and the per-camera apply of a
// switch from "cam_config.json", on a fake device.
#include "camera_control/camera_controller.h"
#include "capture/camera_fixture.h"
#include "capture/threaded_camera.h"
#include "shell/camera_tab.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <fstream>

using namespace lumivane;
using lumivane::test::TempDir;
using Json = nlohmann::ordered_json;

namespace {

void spin_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

std::string set(int prop, const std::string& v) {
    return "set " + std::to_string(prop) + " " + v + " ok";
}

struct Boot {
    TempDir data;
    std::shared_ptr<platform::FakeCaptureSource> source =
        std::make_shared<platform::FakeCaptureSource>();
    common::FakeClock clock;
    shell::Lumivane lv;

    Boot() {
        auto cam = capture::test::solid_camera(320, 180, cv::Scalar(90, 100, 110));
        cam.absent = {cv::CAP_PROP_ZOOM};
        source->add_camera(1, cam);
        lv.appdata_path = data.path();
        lv.settings_file = data.path() / "quicksave-settings.json";
        lv.list_cameras = [] {
            return std::vector<platform::VideoDevice>{{1, "HD Webcam", "/dev/video1"}};
        };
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
    ~Boot() {
        if (lv.camera_control)
            lv.camera_control->stop(2.0);
        if (lv.vs)
            lv.vs->stop();
    }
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
    b.lv.apply_per_camera_settings("HD Webcam", 4);
    b.settle();
    const std::string applied = testing::internal::GetCapturedStdout();
    EXPECT_NE(applied.find("SUCCESS: CSBsets loaded for HD Webcam_1\n"), std::string::npos)
        << applied;
    EXPECT_NE(applied.find("SUCCESS: CSBsets loaded for HD Webcam_4\n"), std::string::npos);
    EXPECT_TRUE(has(b.source->log(), set(cv::CAP_PROP_CONTRAST, "99")));
    EXPECT_EQ(b.lv.inputs.subject.load()->body_bright, 2.0);
}

} // namespace
