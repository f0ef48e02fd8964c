/*
 * Tests a camera switch from the chosen texts to the device's answer. Recorder supplies operations
 * that log their calls and hold back the answer, which makes the order of steps and the state
 * between them visible; LiveRig connects the same CameraSwitch to a controller and a threaded
 * camera over fake devices. In both, apply starts the change and returns, and the switch counts as
 * running until the answer arrives. Other tests cover the parsing of the choice and what is stored
 * in the settings file.
 */
#include <gtest/gtest.h>

#include "camera_control/spin_until.h"

#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "camera_control/camera_controller.h"
#include "camera_control/camera_switch.h"
#include "capture/camera_fixture.h"
#include "test_support.h"

namespace lumivane::camera_control {
namespace {

using test::spin_until;

using capture::test::CameraRig;
using capture::test::solid_camera;
using json = nlohmann::ordered_json;

// The returned function holds its own copy of the list, so it stays usable after the argument is
// gone. A name that is not listed gives nullopt, and the first match wins if a name is repeated.
IndexOf mapping(std::vector<std::pair<std::string, int>> m) {
    return [m](const std::string& name) -> std::optional<int> {
        for (const auto& [n, i] : m)
            if (n == name)
                return i;
        return std::nullopt;
    };
}

TEST(CameraSwitch, TheChoiceIsReadAndCheckedBeforeAnythingChanges) {
    const IndexOf index_of = mapping({{"Logi Cam", 3}, {"Cam", 1}});
    // An empty camera name and the placeholder texts give no choice at all, while a malformed
    // format further down throws.
    EXPECT_FALSE(read_switch_choice("", "1920x1080 30fps MJPG", index_of));
    EXPECT_FALSE(read_switch_choice("Cam", "No verified formats found.", index_of));
    EXPECT_FALSE(read_switch_choice("Cam", "Pending Interrogation...", index_of));

    const auto big = read_switch_choice("Logi Cam", "2560x1440 30fps MJPG", index_of);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->index, 3);
    EXPECT_EQ(big->format.width, 2560) << "not capped";
    EXPECT_EQ(big->format.height, 1440);
    EXPECT_EQ(big->format.fps, 30);
    EXPECT_EQ(big->format.codec, "MJPG");
    // A name that index_of does not know falls back to device index 0.
    EXPECT_EQ(read_switch_choice("Unlisted", "640x480 30fps YUY2", index_of)->index, 0);
    EXPECT_THROW(read_switch_choice("Cam", "big 30fps MJPG", index_of), std::invalid_argument);
    EXPECT_THROW(read_switch_choice("Cam", "0x480 30fps MJPG", index_of), std::invalid_argument);

    // The prefix takes up to four letters of the name in capitals, then the index.
    EXPECT_EQ(current_prefix_text("Camera", 0), "Current (CAME-0):");
    EXPECT_EQ(current_prefix_text("ab", 12), "Current (AB-12):") << "a short name whole";
    EXPECT_EQ(cam_status_text(2560, 1440, 1280, 720), "Vid IN 2560x1440, Vid OUT 1280x720");
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Storing rewrites the document with a fixed set of members in a fixed order, and only
// hardware_profiles is carried over from the old file. Without a file it becomes an empty object;
// a foreign member such as extra is dropped.
TEST(CameraSwitch, TheChoiceIsStoredWithSevenMembersAndTheProfilesAsFound) {
    lumivane::test::TempDir tmp;
    const auto file = tmp.path() / "cam_config.json";
    SwitchChoice c;
    c.camera_name = "Cam";
    c.res_string = "2560x1440 30fps MJPG";
    c.format = {2560, 1440, 30, "MJPG"};

    store_camera_choice(file, c); // no file yet
    json doc = json::parse(read_text(file));
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"camera_name", "width", "height", "codec", "fps",
                                              "res_string", "hardware_profiles"}));
    EXPECT_EQ(doc["width"], 2560);
    EXPECT_EQ(doc["hardware_profiles"], json::object());

    std::ofstream(file) << R"({"extra": 1, "hardware_profiles": {"Cam_0": {"auto_exp": 1}}})";
    store_camera_choice(file, c);
    doc = json::parse(read_text(file));
    EXPECT_FALSE(doc.contains("extra"));
    EXPECT_EQ(doc["hardware_profiles"], json::parse(R"({"Cam_0": {"auto_exp": 1}})"));

    std::ofstream(file) << "{not json";
    store_camera_choice(file, c);
    EXPECT_EQ(read_text(file), "{not json") << "a damaged file stays as it was";
}

// Ops that record their order and answer the device change when told.
struct Recorder {
    std::vector<std::string> calls;
    // The completion callback of the last change_source; the test calls it to play the device's
    // answer.
    std::function<void(const SourceResult&)> pending;
    std::optional<capture::BootRequest> request;

    // The lambdas capture this, so the Recorder must outlive the CameraSwitch that gets them. The
    // tests declare it first, and locals are destroyed in reverse order.
    SwitchOps ops() {
        SwitchOps o;
        o.index_of = mapping({{"Cam B", 1}});
        o.prepare = [this](const SwitchChoice& c) { calls.push_back("prepare " + c.camera_name); };
        o.saved_exposure = [this](const SwitchChoice&, capture::BootRequest& r) {
            calls.push_back("exposure");
            // These values reach the device request only if this step runs before change_source;
            // the switch test looks for -6.0 in the recorded request.
            r.saved_auto_exp = 0.0;
            r.saved_exp_val = -6.0;
        };
        o.load_ranges = [this](const std::string& n) { calls.push_back("ranges " + n); };
        o.store_choice = [this](const SwitchChoice&) { calls.push_back("store"); };
        o.close_window = [this] { calls.push_back("close"); };
        o.enable_select = [this](bool on) { calls.push_back(on ? "enable" : "disable"); };
        o.change_source = [this](const capture::BootRequest& r,
                                 std::function<void(const SourceResult&)> d) {
            calls.push_back("change_source");
            request = r;
            pending = std::move(d);
        };
        o.restore_profile = [this](const std::string& n, int i) {
            calls.push_back("restore " + n + "_" + std::to_string(i));
        };
        o.sync_hardware = [this] { calls.push_back("sync"); };
        return o;
    }
};

TEST(CameraSwitch, ASwitchRunsItsStepsInOrderAndEndsWhenTheDeviceAnswers) {
    Recorder rec;
    CameraSwitch sw(rec.ops());
    EXPECT_FALSE(sw.apply("Cam B", "Pending Interrogation..."));
    EXPECT_TRUE(rec.calls.empty()) << "a placeholder changes nothing";
    // The format is parsed before the first operation runs, so the throw leaves the log empty.
    EXPECT_THROW(sw.apply("Cam B", "1920x1080"), std::invalid_argument);
    EXPECT_TRUE(rec.calls.empty());

    testing::internal::CaptureStdout();
    EXPECT_TRUE(sw.apply("Cam B", "2560x1440 30fps MJPG"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\n>>> HARDWARE LOCKED INTO: 2560x1440 @ 30fps [MJPG] <<<\n");
    // The selection is disabled before the exposure and ranges are loaded, and both are loaded
    // before the hand-over. The restore, sync and enable steps are absent here because they wait
    // for the device's answer.
    EXPECT_EQ(rec.calls,
              (std::vector<std::string>{"prepare Cam B", "disable", "exposure", "ranges Cam B",
                                        "change_source", "store", "close"}));
    ASSERT_TRUE(rec.request);
    EXPECT_EQ(rec.request->src_index, 1);
    EXPECT_EQ(rec.request->target_w, 2560);
    EXPECT_EQ(rec.request->saved_exp_val, -6.0);
    EXPECT_TRUE(sw.switch_in_progress());
    EXPECT_FALSE(sw.apply("Cam B", "640x480 30fps MJPG")) << "one switch at a time";

    rec.calls.clear();
    rec.pending(SourceResult{1, false, ""}); // the device did not open
    EXPECT_FALSE(sw.switch_in_progress());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"restore Cam B_1", "sync", "enable"}))
        << "the stored profile comes back before the sync can save over it";
}

TEST(CameraSwitch, AnErrorBeforeTheHandOverDoesNotLeaveTheSwitchRunning) {
    Recorder rec;
    SwitchOps ops = rec.ops();
    // The throw comes after disable but before change_source, so no answer will come to end the
    // switch; apply itself has to clear the state and enable the selection again.
    ops.load_ranges = [](const std::string&) { throw std::runtime_error("bad ranges"); };
    CameraSwitch sw(std::move(ops));
    testing::internal::CaptureStdout();
    EXPECT_THROW(sw.apply("Cam B", "640x480 30fps MJPG"), std::runtime_error);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(sw.switch_in_progress());
    EXPECT_EQ(rec.calls.back(), "enable");
}

// The switch through the camera controller on a camera with fake devices.
struct LiveRig {
    CameraRig rig;
    std::shared_ptr<capture::ThreadedCamera> camera;
    std::unique_ptr<CameraController> controller;
    std::vector<std::string> calls;

    LiveRig() {
        // Each device has its own size and solid colour (in OpenCV's BGR order, red for 0 and blue
        // for 1), so a pixel of a frame tells which device produced it.
        rig.source->add_camera(0, solid_camera(640, 480, cv::Scalar(0, 0, 200)));
        rig.source->add_camera(1, solid_camera(800, 600, cv::Scalar(200, 0, 0)));
        camera = std::make_shared<capture::ThreadedCamera>(
            capture::CameraParams{.out_w = 640, .out_h = 480, .target_w = 640, .target_h = 480},
            rig.services());
        camera->start();
        controller = std::make_unique<CameraController>(camera);
    }
    // The controller goes first, while the camera it was built on is still there; the camera is
    // released after that.
    ~LiveRig() {
        controller.reset();
        camera->release();
    }
    // Operations that are not set here stay empty, and the switch has to run without them. Gone
    // maps to index 2, for which the rig has no device.
    SwitchOps ops() {
        SwitchOps o;
        o.index_of = mapping({{"Cam A", 0}, {"Cam B", 1}, {"Gone", 2}});
        o.change_source = [this](const capture::BootRequest& r,
                                 std::function<void(const SourceResult&)> d) {
            controller->change_source(r, std::move(d));
        };
        o.enable_select = [this](bool on) { calls.push_back(on ? "enable" : "disable"); };
        o.sync_hardware = [this] { calls.push_back("sync"); };
        return o;
    }
};

TEST(CameraSwitch, TheRunningCameraMovesToTheNewDeviceAndSizeOffTheMainThread) {
    LiveRig live;
    CameraSwitch sw(live.ops());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sw.apply("Cam B", "800x600 30fps MJPG"));
    EXPECT_TRUE(sw.switch_in_progress()) << "apply returned before the device changed";
    // The success line may be printed after apply has returned, so the output capture stays open
    // until the switch has ended.
    ASSERT_TRUE(spin_until([&] { return !sw.switch_in_progress(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SUCCESS: Switched to camera index 1."), std::string::npos) << out;
    EXPECT_EQ(live.camera->out_shape(), (capture::WorkSize{800, 600}));
    const capture::CameraRead r = live.camera->read();
    ASSERT_FALSE(r.frame.empty());
    EXPECT_EQ(r.frame.size(), cv::Size(800, 600));
    EXPECT_EQ(r.frame.at<cv::Vec3b>(10, 10), cv::Vec3b(200, 0, 0));
    EXPECT_EQ(live.calls, (std::vector<std::string>{"disable", "sync", "enable"}));
}

TEST(CameraSwitch, ADeviceThatDisappearedFailsTheCameraAndFreesThePanel) {
    LiveRig live;
    CameraSwitch sw(live.ops());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sw.apply("Gone", "1280x720 30fps MJPG"));
    ASSERT_TRUE(spin_until([&] { return !sw.switch_in_progress(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CRITICAL ERROR: Could not start camera at index 2"), std::string::npos)
        << out;
    EXPECT_TRUE(live.camera->camera_failed);
    EXPECT_EQ(live.calls.back(), "enable") << "the user can choose another camera";
    // And a later switch to a camera that is there recovers.
    live.calls.clear();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sw.apply("Cam A", "640x480 30fps MJPG"));
    ASSERT_TRUE(spin_until([&] { return !sw.switch_in_progress(); }));
    testing::internal::GetCapturedStdout();
    // A successful switch clears camera_failed, and the pixel shows that frames come from device 0
    // again.
    EXPECT_FALSE(live.camera->camera_failed);
    EXPECT_EQ(live.camera->read().frame.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 200));
}

} // namespace
} // namespace lumivane::camera_control
