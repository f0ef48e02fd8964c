// The boot telemetry's camera reads wait for the device: they go to the
// camera worker, and the main thread's 60 Hz timer keeps going meanwhile.
#include "camera_control/camera_controller.h"
#include "capture/camera_fixture.h"
#include "responsiveness.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace lumivane;

TEST(BootTelemetry, CameraReadsRunOnTheCameraWorker) {
    test::TempDir dir;
    capture::test::CameraRig rig;
    rig.source->add_camera(0, capture::test::solid_camera(640, 480, cv::Scalar(1, 2, 3)));
    auto hooked = std::make_shared<capture::test::HookedSource>(rig.source);
    const auto main_id = std::this_thread::get_id();
    std::atomic<int> reads_on_main{0};
    capture::CameraServices services = rig.services();
    services.devices = hooked;
    auto camera = std::make_shared<capture::ThreadedCamera>(capture::CameraParams{}, services);
    camera->started = true; // as after the start-up; no threads needed
    // A device that takes its time answering, as one held by a grab does.
    hooked->set_hook([&](const std::string& op) {
        if (op != "get")
            return;
        if (std::this_thread::get_id() == main_id)
            ++reads_on_main;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    });

    shell::Lumivane lv;
    lv.appdata_path = dir.path();
    lv.vs = camera;
    lv.camera_control = std::make_unique<camera_control::CameraController>(camera);
    lv.setup_diagnostic_logger();
    test::GapMeter meter;
    lv.log_boot_telemetry();
    const auto log = dir.path() / "Logs" / "lumivane_diagnostic.log";
    auto text = [&] {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    ASSERT_TRUE(
        meter.spin_until([&] { return text().find("Camera Init: ") != std::string::npos; }, 10000))
        << text();
    EXPECT_EQ(reads_on_main.load(), 0);
    EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs);
    hooked->set_hook({});
    lv.camera_control.reset();
}
