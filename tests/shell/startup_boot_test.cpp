// The start-up camera step of the main window, on fake devices.
#include "shell/lumivane.h"

#include "camera_control/camera_controller.h"
#include "capture/camera_fixture.h"
#include "capture/native_capture.h"
#include "capture/threaded_camera.h"
#include "common/clock.h"
#include "panel/control_panel.h"
#include "panel/driver_dialog.h"
#include "panel/widgets.h"
#include "platform/capture_device.h"
#include "platform/fake_capture.h"
#include "platform/video_devices.h"
#include "shell/startup_failure.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace lumivane;
using namespace lumivane::shell;
using lumivane::test::TempDir;

namespace {

// A main window whose camera step sees `devices` and opens through `source`.
struct CameraBoot {
    // Declared first and so destroyed last, which keeps the folder in place while the window is
    // torn down.
    TempDir data;
    // Tests add cameras and read the operation log here, and slow operations down through the
    // wrapper below. Both lead to the same fake devices.
    std::shared_ptr<platform::FakeCaptureSource> source =
        std::make_shared<platform::FakeCaptureSource>();
    // Passes every call on; a test may make device operations slow.
    std::shared_ptr<capture::test::HookedSource> hooked =
        std::make_shared<capture::test::HookedSource>(source);
    common::FakeClock clock; // outlives the camera: declared before the window
    Lumivane window;

    // Prepares everything the camera step reads and then runs the splash step, so console() has a
    // frame to read. The camera step is left to start(), which lets a test add devices or saved
    // settings first. An empty cam_config writes no file, so the step sees a missing one.
    explicit CameraBoot(std::vector<platform::VideoDevice> devices,
                        const std::string& cam_config = "") {
        // Set before any step runs, so that the camera step reads cam_config.json from the
        // temporary folder and not from the user's own data.
        window.appdata_path = data.path();
        if (!cam_config.empty())
            std::ofstream(data.path() / "cam_config.json", std::ios::binary) << cam_config;
        // The list is captured by copy because the constructor's parameter is gone by the time the
        // step calls this.
        window.list_cameras = [devices] { return devices; };
        // Captures this and hands out the address of the clock, so the fixture must stay where it
        // was built; copying or moving it would leave the window with pointers to the old object.
        window.make_camera = [this](const capture::CameraParams& p) {
            capture::CameraServices s;
            s.devices = hooked;
            s.clock = &clock;
            // The plan is fixed here, so the order of open attempts does not depend on the system
            // the tests run on.
            s.plan = capture::linux_negotiation_plan;
            return std::make_shared<capture::ThreadedCamera>(p, s);
        };
        window.resize(440, 560); // about what the splash gets on a small screen
        window.run_step(Lumivane::BootStep::Splash);
    }
    // Stops the controller before the camera, so its worker is not left operating on a camera that
    // is being stopped. Either pointer can be null after a failed camera step. This body runs
    // before the members are destroyed, so the clock and the fake devices still exist while the
    // threads end.
    ~CameraBoot() {
        if (window.camera_control)
            window.camera_control->stop(2.0);
        if (window.vs)
            window.vs->stop();
    }
    // Returns what the camera step returned. Standard output is dropped here; tests read the
    // user's messages from the splash through console().
    bool start() {
        testing::internal::CaptureStdout();
        const bool ok = window.run_step(Lumivane::BootStep::Camera);
        testing::internal::GetCapturedStdout();
        return ok;
    }
    std::string console() const {
        return window.splash_frame->console()->toPlainText().toStdString();
    }
    // Gives nullptr when the splash has no such button, which is how the tests tell a good start
    // from a failed one.
    QPushButton* exit_button() const {
        return window.splash_frame->findChild<QPushButton*>("camera_exit_button");
    }
};

} // namespace

TEST(StartupCamera, OpensTheListedCameraAtItsOwnIndexWithMattingPaused) {
    // A virtual camera at 0 and a real one at 1; the saved index points at the
    // virtual one and the requested camera is gone.
    CameraBoot boot({{0, "OBS Virtual Camera", "/dev/video0"}, {1, "Real Cam", "/dev/video1"}},
                    R"({"camera_name": "Gone Cam", "width": 640, "height": 480})");
    // Index 0 belongs to the excluded virtual camera, so the saved index must be ignored.
    boot.window.saved_settings = {{"CamIndex", 0}};
    // A device exists at index 1 and nowhere else: opening index 0, or the position 0 that the
    // camera has in the filtered list, would fail.
    boot.source->add_camera(1, {});
    ASSERT_TRUE(boot.start());

    EXPECT_EQ(boot.window.cameras.cam_list, std::vector<std::string>{"Real Cam"});
    EXPECT_EQ(boot.window.current_cam_name, "Real Cam");
    EXPECT_EQ(boot.window.current_cam_index.load(), 1);
    // 640x480 lies below the 1280x720 cap on the working size, so both sizes stay as the config
    // asked.
    const auto sizes = boot.window.inputs.sizes.load();
    EXPECT_EQ(sizes->work, cv::Size(640, 480));
    EXPECT_EQ(sizes->out, cv::Size(640, 480));
    ASSERT_TRUE(boot.window.vs);
    EXPECT_FALSE(boot.window.vs->camera_failed.load());
    EXPECT_TRUE(boot.window.vs->is_paused.load()) << "matting waits for the panel";
    // Stays at 1280x720 although the camera runs at 640x480: the matting size does not follow the
    // capture size.
    EXPECT_EQ(boot.window.vs->ai_w.load(), 1280) << "the window's matting size is copied in";
    EXPECT_EQ(boot.window.vs->ai_h.load(), 720);
    EXPECT_TRUE(boot.window.vs->isOpened()) << "its threads run";
    EXPECT_NE(boot.console().find("> Success: Camera initialized at index 1"), std::string::npos)
        << boot.console();
    EXPECT_EQ(boot.exit_button(), nullptr);
}

// The panel's ON/OFF switch and a hardware row reach the device through the
// camera controller: on a device that takes 500 ms per operation both calls
// return before it has done anything, and the work completes meanwhile.
TEST(StartupCamera, PowerSwitchAndPropertyWritesLeaveTheMainThreadAtOnce) {
    CameraBoot boot({{0, "HD Webcam", "/dev/video0"}});
    boot.source->add_camera(0, {});
    ASSERT_TRUE(boot.start());
    ASSERT_TRUE(boot.window.camera_control);
    panel::PanelHost& host = boot.window;
    // Atomic because the hook counts on the thread that does the device work while the test reads
    // on the main thread.
    std::atomic<int> slow_done{0};
    // Installed after start(), so the first opening of the camera is neither slowed nor counted.
    boot.hooked->set_hook([&](const std::string& op) {
        if (op != "set" && op != "release" && op != "open")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Counted after the sleep, so 0 means that no slow operation has finished, even if one has
        // begun.
        ++slow_done;
    });
    // Waits while running the event loop, since results that are delivered to the main thread
    // would never arrive during a plain sleep. After 20 seconds it gives up and returns the
    // condition's last value, so a stuck worker fails the assertion instead of hanging the test.
    auto spin_until = [](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };

    // Queued just before the switch-off on purpose: the brightness must still reach the device,
    // and the source's log is searched for it below.
    host.write_camera_property(cv::CAP_PROP_BRIGHTNESS, 40);
    host.toggle_camera_power(false);
    // Holds if both calls together take less than one operation's 500 ms. A call that waited for
    // the device would already have raised the count.
    EXPECT_EQ(slow_done.load(), 0) << "both calls returned before the device finished anything";
    ASSERT_TRUE(spin_until([&] { return !boot.window.camera_control->busy(); }));
    EXPECT_TRUE(boot.window.vs->standby.load());
    bool written = false;
    // Compares whole log lines, so a write with another value or one that did not end in "ok" does
    // not count.
    for (const auto& line : boot.source->log())
        written = written || line == "set " + std::to_string(cv::CAP_PROP_BRIGHTNESS) + " 40 ok";
    EXPECT_TRUE(written);

    // The counter keeps the operations of the switch-off, so the wake-up is measured against this
    // value and not against 0.
    const int before = slow_done;
    host.toggle_camera_power(true); // the wake-up negotiates on the worker too
    EXPECT_EQ(slow_done.load(), before);
    ASSERT_TRUE(spin_until([&] { return !boot.window.camera_control->busy(); }));
    EXPECT_FALSE(boot.window.vs->standby.load());
    EXPECT_FALSE(boot.window.vs->camera_failed.load());
    // The hook refers to slow_done, which is destroyed before boot. Without this line, device
    // operations during the fixture's destructor would touch a dead variable.
    boot.hooked->set_hook({});
}

// The camera tab's switch off, then Cam-Firmwr and Done: Done brings the
// camera back, and the switch must show it on so its next click turns it off.
TEST(StartupCamera, DoneAfterStandbyLeavesThePowerSwitchOnWithTheCameraRunning) {
    CameraBoot boot({{0, "HD Webcam", "/dev/video0"}});
    boot.source->add_camera(0, {});
    ASSERT_TRUE(boot.start());
    // Gives the driver session the same fake device the camera runs on, so closing and reopening
    // are seen by both.
    boot.window.driver_devices = boot.hooked;
    testing::internal::CaptureStdout();
    using Step = Lumivane::BootStep;
    // Run after the camera step in start() and in this order. The last step builds the panel that
    // holds the power switch.
    for (Step step : {Step::MediaState, Step::RuntimeState, Step::ControlPanel})
        boot.window.run_step(step);
    ASSERT_TRUE(boot.window.panel && boot.window.panel->camera_widgets.sw_cam_power);
    // A reference to the panel's own switch, so get() shows what the window did to it.
    panel::Switch& power = *boot.window.panel->camera_widgets.sw_cam_power;
    auto spin_until = [](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    auto& lv = boot.window;

    // A real click goes through the switch and the host to the camera controller, which works in
    // the background. That is why the test waits for busy() to end before it looks at the camera.
    QTest::mouseClick(&power, Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return !lv.camera_control->busy(); }));
    ASSERT_EQ(power.get(), 0);
    ASSERT_TRUE(lv.vs->standby.load());

    lv.open_cam_settings();
    ASSERT_TRUE(lv.driver_session);
    // Called directly in place of a click on Done. The restart then runs on, and the session
    // pointer becomes empty when it is over.
    lv.driver_settings_done({});
    ASSERT_TRUE(spin_until([&] { return !lv.driver_session; }));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(lv.vs->standby.load()) << "Done restarts the camera";
    EXPECT_FALSE(lv.vs->camera_failed.load());
    EXPECT_EQ(power.get(), 1) << "the switch shows the running camera";

    // Checks that switch and camera agree. Had the switch stayed at 0 with the camera running,
    // this click would turn it to 1 and ask for a camera that is already on, and the user would
    // need a second click to switch it off.
    QTest::mouseClick(&power, Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return !lv.camera_control->busy(); }));
    EXPECT_EQ(power.get(), 0);
    EXPECT_TRUE(lv.vs->standby.load()) << "the next click switches the camera off";
}

// Done closes the dialog while the session still brings the camera back: a
// second Cam-Firmwr then is refused where the user sees it, and the first
// session's follow-up (the power switch, the hardware sync) still happens.
TEST(StartupCamera, CamFirmwrIsRefusedWhileTheLastSessionStillRestartsTheCamera) {
    CameraBoot boot({{0, "HD Webcam", "/dev/video0"}});
    boot.source->add_camera(0, {});
    ASSERT_TRUE(boot.start());
    boot.window.driver_devices = boot.hooked;
    testing::internal::CaptureStdout();
    using Step = Lumivane::BootStep;
    for (Step step : {Step::MediaState, Step::RuntimeState, Step::ControlPanel})
        boot.window.run_step(step);
    auto& lv = boot.window;
    auto spin_until = [](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    ASSERT_TRUE(lv.panel && lv.panel->camera_widgets.sw_cam_power);
    panel::Switch& power = *lv.panel->camera_widgets.sw_cam_power;
    // Puts the switch at off first, so the 1 at the end shows that the session's follow-up set it
    // and is not just the starting value.
    power.deselect();

    lv.open_cam_settings();
    ASSERT_TRUE(lv.driver_session && lv.driver_dialog);
    // Kept for comparison: after the second request the window must still hold this same session.
    const auto first = lv.driver_session;
    // From here until the refusal is checked the test does not run the event loop, so the end of
    // the session is not handled yet and the second request meets a session in progress.
    lv.driver_settings_done({});
    delete lv.driver_dialog->sync_popup.data(); // the dialog is gone, the session is not
    ASSERT_TRUE(lv.driver_session);

    lv.open_cam_settings();
    EXPECT_EQ(lv.driver_session, first) << "no second session on the same device";
    // The box is found by its object name after open_cam_settings has returned, so the refusal
    // must be shown without blocking the caller.
    auto* box = lv.findChild<QMessageBox*>(QStringLiteral("refusal"));
    ASSERT_TRUE(box) << "the refusal is shown in the window";
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(QStringLiteral("restarting")));

    ASSERT_TRUE(spin_until([&] { return !lv.driver_session; }));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(lv.vs->standby.load());
    EXPECT_EQ(power.get(), 1) << "the first session's follow-up ran";
}

// In the first row a device is listed but none was added to the fake source, so the camera object
// is made and its open fails. In the second row the filter leaves nothing to open, so vs stays
// null. The user sees the same message and button in both.
TEST(StartupCamera, CameraErrorShowsTheLinesAndTheRedExitButton) {
    struct Case {
        const char* what;
        std::vector<platform::VideoDevice> devices;
        bool camera_object; // a camera object exists (and failed to open)
    } cases[] = {
        {"the device does not open", {{0, "HD Webcam", "/dev/video0"}}, true},
        {"every device is excluded", {{0, "OBS Virtual Camera", "/dev/video0"}}, false},
    };
    for (const auto& c : cases) {
        // A new window for each row, so a button or text from the row before cannot satisfy the
        // checks.
        CameraBoot boot(c.devices);
        EXPECT_FALSE(boot.start()) << c.what;
        EXPECT_EQ(static_cast<bool>(boot.window.vs), c.camera_object) << c.what;
        if (!c.camera_object) {
            EXPECT_EQ(boot.window.current_cam_name, std::nullopt) << "never device 0";
        }
        const std::string text = boot.console();
        EXPECT_NE(text.find("\n[ERROR] No suitable camera detected!\nPlease check your USB "
                            "connections or disable conflicting software.\n"),
                  std::string::npos)
            << c.what << "\n"
            << text;
        EXPECT_EQ(text.find("> Success"), std::string::npos) << c.what;
        QPushButton* exit = boot.exit_button();
        ASSERT_NE(exit, nullptr) << c.what;
        EXPECT_EQ(exit->text(), "Exit");
        EXPECT_EQ(exit->width(), 100);
        EXPECT_NE(exit->styleSheet().indexOf("#E74C3C"), -1);
        EXPECT_NE(exit->styleSheet().indexOf("#C0392B"), -1);
        // The splash grows for the row instead of squeezing the console.
        EXPECT_GE(boot.window.height(), boot.window.splash_frame->minimumSizeHint().height())
            << c.what;
    }
}

TEST(StartupCamera, AStandInFileThatCannotBePlayedIsNamedInsteadOfTheUsbAdvice) {
    TempDir dir;
    // The file is never created, which is what gives the "no such file" reason.
    const auto clip = dir.path() / "holiday.mp4";
    setenv(platform::kCameraSourceEnv, clip.c_str(), 1);
    CameraBoot boot({});
    // The machine's own devices, as the program lists and opens them.
    boot.window.list_cameras = platform::list_video_devices;
    // An empty function takes the fake camera factory away, so the window falls back to its own
    // way of making a camera.
    boot.window.make_camera = {};
    EXPECT_FALSE(boot.start());
    // The environment belongs to the whole process, so the variable is removed as soon as the step
    // is over; left set, it would reach later tests in the same run.
    unsetenv(platform::kCameraSourceEnv);
    const std::string text = boot.console();
    EXPECT_NE(text.find("\n[ERROR] No suitable camera detected!\nStand-in camera: cannot play '" +
                        clip.string() + "' (no such file).\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("USB"), std::string::npos) << text;
    EXPECT_NE(boot.exit_button(), nullptr);
}

namespace {

// Presses the splash button named `name` as soon as it is shown.
void press_when_shown(Lumivane& window, const char* name) {
    // The caller is about to block inside run_program, and the button does not exist until the
    // failure is reported. A timer owned by the window therefore looks for it every 5 ms. It stops
    // before the click, so a nested event loop cannot make it click twice.
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, [&window, name, timer] {
        if (auto* b = window.findChild<QPushButton*>(name); b && b->isVisible()) {
            timer->stop();
            b->click();
        }
    });
    timer->start(5);
}

// What a failed start leaves behind: the exit code and the text on both outputs, which are kept
// apart because their wording differs.
struct FailedStart {
    int code = 0;
    std::string console; // standard output
    std::string splash;
};

// Runs the splash step and then `steps` under run_program, and returns once the named button has
// been pressed. The timer must be set up first, because nothing after run_program gets a turn
// until then. If the steps report no failure, Complete leads to the engine callback, which fails
// the test and returns 0.
FailedStart run_failing(Lumivane& window, const char* button, const std::function<void()>& steps) {
    press_when_shown(window, button);
    FailedStart r;
    testing::internal::CaptureStdout();
    r.code = run_program(
        window,
        [&] {
            window.run_step(Lumivane::BootStep::Splash);
            steps();
            return BootResult::Complete;
        },
        [] {
            ADD_FAILURE() << "the engine started after a failed start-up";
            return 0;
        });
    r.console = testing::internal::GetCapturedStdout();
    // The window is hidden by now but still alive in the calling test, so the splash text can
    // still be read.
    r.splash = window.splash_frame->console()->toPlainText().toStdString();
    return r;
}

} // namespace

TEST(StartupFailure, AnErrorInAConstructionStepIsShownAndEndsWithAnErrorCode) {
    TempDir dir;
    // The data folder would go below a file: it cannot be created, even by root.
    std::ofstream(dir.path() / "a_file") << "x";
    const auto* old = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards `old` serves just
    // to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", (dir.path() / "a_file").c_str(), 1);
    Lumivane window;
    // With a path already set, the step might not look at XDG_DATA_HOME at all, and the blocked
    // folder would not be tested.
    ASSERT_TRUE(window.appdata_path.empty());
    const FailedStart r = run_failing(window, "startup_error_exit_button",
                                      [&] { window.run_step(Lumivane::BootStep::DataFolders); });
    // Restored before the checks, so even a failing one leaves the process environment as it was.
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");

    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.console.find("[ERROR] Lumivane could not start: "), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("a_file/Lumivane"), std::string::npos) << r.console;
    EXPECT_NE(r.splash.find("[ERROR] Lumivane could not start:\n"), std::string::npos) << r.splash;
    EXPECT_NE(r.splash.find("a_file/Lumivane"), std::string::npos) << r.splash;
    EXPECT_FALSE(window.isVisible());
}

TEST(StartupFailure, AMissingModelEndsWithAnErrorCode) {
    // Shipped files are looked up from the working folder: an empty one here.
    TempDir dir;
    const auto cwd = std::filesystem::current_path();
    // The working folder is shared by the whole process. It is changed before the window is built
    // and put back below before any check, and also before TempDir removes the folder.
    std::filesystem::current_path(dir.path());
    Lumivane window;
    testing::internal::CaptureStderr();
    const FailedStart r = run_failing(window, "matting_error_exit_button",
                                      [&] { window.run_step(Lumivane::BootStep::MattingSession); });
    testing::internal::GetCapturedStderr();
    std::filesystem::current_path(cwd);

    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.console.find("[ERROR] Lumivane could not start: AI model file missing or "
                             "unreadable: "),
              std::string::npos)
        << r.console;
    // The splash gives the model error without the "could not start" wording that the console line
    // carries in front of it.
    EXPECT_NE(r.splash.find("[ERROR] AI model file missing or unreadable: "), std::string::npos)
        << r.splash;
    // Shown once: the splash already had its Exit button.
    EXPECT_EQ(window.findChild<QPushButton*>("startup_error_exit_button"), nullptr);
    EXPECT_FALSE(window.isVisible());
}
