/*
 * Drives a DriverSession through open, use and finish on a fake device source, and checks that the
 * device keeps a single owner while it passes between camera and session. The session answers
 * through callbacks, so a test makes a request and waits with spin_until before it reads the
 * result. Camera and session share one fake source, whose count of open devices and log serve as
 * evidence. The session prints while it works, so stdout is captured around it, and one capture
 * has to end before the next begins.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "camera_control/spin_until.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include "camera_control/camera_controller.h"
#include "camera_control/driver_session.h"
#include "capture/camera_fixture.h"

namespace lumivane::camera_control {
namespace {

using test::spin_until;

using capture::test::CameraRig;
using capture::test::solid_camera;

// A running camera on fake devices whose frames count up in their red channel.
struct Rig {
    // Declared before camera because the camera is built from rig.services(); members go in
    // reverse order, so the fakes outlive the Rig's hold on the camera.
    CameraRig rig;
    std::shared_ptr<capture::ThreadedCamera> camera;
    Rig() {
        platform::FakeCameraScript cam = solid_camera(1280, 720, cv::Scalar(0, 0, 0));
        cam.frame_maker = [](long long n) {
            // The modulo keeps the count within a byte: frame 250 gives red 50. Scalar is in BGR
            // order, so red is the third value.
            return cv::Mat(720, 1280, CV_8UC3, cv::Scalar(0, 0, static_cast<double>(n % 200)));
        };
        rig.source->add_camera(0, cam);
        camera =
            std::make_shared<capture::ThreadedCamera>(capture::CameraParams{.out_w = 640,
                                                                            .out_h = 360,
                                                                            .target_w = 640,
                                                                            .target_h = 360,
                                                                            .codec_req = "YUY2",
                                                                            .fps_req = 30},
                                                      rig.services());
        camera->set_ai_size(960, 540);
        // Matting size and tuning are set here so that the first test can find them unchanged
        // after the device has been lent out and returned.
        camera->tuning->update([](capture::MattingTuning& t) { t.ai_downsample = 0.4; });
        camera->start();
    }
    ~Rig() { camera->release(); }
    DriverSession::Options options() {
        DriverSession::Options o;
        o.device_properties = true;
        // The options carry a plain pointer to the rig's clock, so a session made from them must
        // end before the Rig does.
        o.clock = &rig.clock;
        o.frame_period_s = 0.005;
        return o;
    }
};

TEST(DriverSession, TheDeviceIsLentToThePreviewAndComesBackOnItsOwnFormat) {
    Rig r;
    testing::internal::CaptureStdout();
    r.camera->set(cv::CAP_PROP_BRIGHTNESS, 77);
    auto session = std::make_unique<DriverSession>(r.camera, r.rig.source, 0, r.options());
    // An optional tells "no answer yet" from an answer of false; the wait must succeed before the
    // value is dereferenced.
    std::optional<bool> opened;
    session->open([&](bool ok) { opened = ok; });
    ASSERT_TRUE(spin_until([&] { return opened.has_value(); }));
    EXPECT_TRUE(*opened);
    EXPECT_FALSE(r.camera->started) << "the camera's threads were stopped first";
    EXPECT_EQ(r.rig.source->open_devices(), 1) << "one owner of the device at a time";

    // Preview frames reach the camera object's published frame at its output size.
    ASSERT_TRUE(spin_until([&] {
        const auto f = r.camera->read().frame;
        // The empty check comes first because at() needs a pixel to read. Red above 10 rules out a
        // black picture; with the count modulo 200, frames 11 to 199 pass.
        return !f.empty() && f.size() == cv::Size(640, 360) && f.at<cv::Vec3b>(0, 0)[2] > 10;
    }));

    // The order of these requests matters: the controls are listed before the write and so show
    // 77, while the properties are read after it and show 99.
    std::optional<std::vector<platform::DeviceControl>> controls;
    session->controls([&](std::vector<platform::DeviceControl> c) { controls = std::move(c); });
    session->set_control(cv::CAP_PROP_BRIGHTNESS, 99);
    std::optional<std::vector<std::optional<double>>> values;
    session->read_properties({cv::CAP_PROP_BRIGHTNESS},
                             [&](std::vector<std::optional<double>> v) { values = v; });
    bool relocked = false;
    session->relock([&] { relocked = true; });
    ASSERT_TRUE(spin_until([&] { return controls && values && relocked; }));
    EXPECT_FALSE(controls->empty());
    EXPECT_EQ(controls->front().name, "Brightness");
    EXPECT_EQ(controls->front().value, 77)
        << "the temporary capture starts from the camera's values";
    EXPECT_EQ(values->front(), 99.0) << "the control write went to the temporary capture";

    std::optional<bool> back;
    session->finish([&](bool ok) { back = ok; });
    ASSERT_TRUE(spin_until([&] { return back.has_value(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(*back);
    EXPECT_NE(out.find("Opening firmware settings..."), std::string::npos);
    EXPECT_NE(out.find("OS Window closed. Re-locking MJPG format..."), std::string::npos);
    EXPECT_TRUE(r.camera->started);
    EXPECT_EQ(r.camera->out_shape(), (capture::WorkSize{640, 360})) << "the working size stays";
    EXPECT_EQ(r.camera->codec_req(), "YUY2") << "the chosen format stays";
    EXPECT_EQ(r.camera->target_w, 640);
    EXPECT_EQ(r.camera->ai_size(), (std::pair<int, int>{960, 540})) << "the matting size stays";
    EXPECT_DOUBLE_EQ(r.camera->tuning->load()->ai_downsample, 0.4) << "the tuning stays";
    EXPECT_EQ(r.rig.source->open_devices(), 1);
    // Ends the session while the locals its callbacks captured by reference, declared after it,
    // still exist.
    session.reset();
}

// The camera was off when the settings opened: switching it on meanwhile
// must not open the device the settings hold; Done brings the camera back.
TEST(DriverSession, AWakeWhileTheSettingsHoldTheDeviceIsRefusedUntilDone) {
    Rig r;
    CameraController controller(r.camera);
    // A wait that runs out yields an error text, so a caller that expects an empty error fails
    // too. The check is EXPECT because ASSERT returns void and cannot stand in a lambda that
    // returns a value.
    auto standby = [&](bool on) {
        std::optional<StandbyResult> result;
        controller.set_standby(on, false, [&](const StandbyResult& s) { result = s; });
        EXPECT_TRUE(spin_until([&] { return result.has_value(); }));
        return result.value_or(StandbyResult{.error = "no answer"});
    };
    ASSERT_TRUE(standby(true).error.empty());
    testing::internal::CaptureStdout();
    auto session = std::make_unique<DriverSession>(r.camera, r.rig.source, 0, r.options());
    std::optional<bool> opened;
    session->open([&](bool ok) { opened = ok; });
    ASSERT_TRUE(spin_until([&] { return opened.has_value(); }));
    testing::internal::GetCapturedStdout();

    const StandbyResult wake = standby(false);
    EXPECT_NE(wake.error.find("the driver settings hold the camera"), std::string::npos)
        << wake.error;
    EXPECT_TRUE(wake.standby);
    EXPECT_FALSE(wake.camera_failed);
    EXPECT_EQ(r.rig.source->open_devices(), 1) << "the device was opened a second time";

    std::optional<bool> back;
    session->finish([&](bool ok) { back = ok; });
    ASSERT_TRUE(spin_until([&] { return back.has_value(); }));
    EXPECT_TRUE(*back);
    EXPECT_TRUE(r.camera->started);
    // finish has already started the camera, so this wake finds it running; it must answer without
    // an error and without a second open.
    const StandbyResult after = standby(false);
    EXPECT_TRUE(after.error.empty()) << after.error;
    EXPECT_FALSE(after.camera_failed);
    EXPECT_EQ(r.rig.source->open_devices(), 1);
    session.reset();
}

TEST(DriverSession, ADeviceThatDoesNotOpenPublishesNothingAndTheSessionStillEnds) {
    Rig r;
    // The camera has been started by the Rig while the device was there; taking it away now makes
    // the session's open fail, and finish then has no device to give back.
    r.rig.source->remove_camera(0);
    testing::internal::CaptureStdout();
    auto session = std::make_unique<DriverSession>(r.camera, r.rig.source, 0, r.options());
    std::optional<bool> opened;
    session->open([&](bool ok) { opened = ok; });
    ASSERT_TRUE(spin_until([&] { return opened.has_value(); }));
    EXPECT_FALSE(*opened);
    std::optional<bool> back;
    session->finish([&](bool ok) { back = ok; });
    ASSERT_TRUE(spin_until([&] { return back.has_value(); }));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(*back) << "the camera shows its failure";
    EXPECT_TRUE(r.camera->camera_failed);
}

// The read-back at Done and the control writes must meet the device the way
// the camera object does; a camera that opens only on V4L2 shows it.
TEST(DriverSession, TheTemporaryCaptureOpensOnTheCamerasOwnBackEnd) {
    Rig r;
    platform::FakeCameraScript v4l2_only = solid_camera(1280, 720, cv::Scalar(0, 0, 90));
    v4l2_only.apis = {cv::CAP_V4L2};
    r.rig.source->add_camera(0, v4l2_only);
    // Drops the entries from the Rig's own start, so the V4L2 open found below has to come from
    // after this point.
    r.rig.source->clear_log();
    testing::internal::CaptureStdout();
    DriverSession session(r.camera, r.rig.source, 0, r.options());
    std::optional<bool> opened;
    session.open([&](bool ok) { opened = ok; });
    ASSERT_TRUE(spin_until([&] { return opened.has_value(); }));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(*opened);
    const auto log = r.rig.source->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "open 0 V4L2"), log.end());
}

TEST(DriverSession, ASessionThatGoesReleasesTheTemporaryCapture) {
    Rig r;
    testing::internal::CaptureStdout();
    {
        // The block ends the session without finish. Its open stopped the camera, so once the
        // temporary capture is released nothing holds the device and the count is 0.
        DriverSession session(r.camera, r.rig.source, 0, r.options());
        bool opened = false;
        session.open([&](bool) { opened = true; });
        ASSERT_TRUE(spin_until([&] { return opened; }));
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.rig.source->open_devices(), 0);
}

} // namespace
} // namespace lumivane::camera_control
