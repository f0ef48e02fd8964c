#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <opencv2/videoio.hpp>

#include "camera_fixture.h"
#include "capture/camera_cards.h"

namespace lumivane::capture {
namespace {

using test::CameraRig;
using test::same_pixels;
using test::solid_camera;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

void wait_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A matting run holds a live frame while standby publishes the OFF card; the
// run must not replace the card. Both orders are produced: the writer that
// waits on read_lock first gets it first.
TEST(PublishGeneration, AMattingRunInFlightNeverOverwritesTheOffCard) {
    CameraRig rig;
    rig.source->add_camera(0, solid_camera(64, 36, cv::Scalar(0, 255, 0)));
    auto camera = rig.camera({.ai_session = std::make_shared<test::RedAlphaSession>(),
                              .out_w = 64,
                              .out_h = 36,
                              .fps_req = 30});
    camera->ai_w = 32;
    camera->ai_h = 18;
    const cv::Mat card = standby_card(64, 36, false);
    CaptureStdout();
    camera->start();
    for (int round = 0; round < 10; ++round) {
        const bool standby_first = round % 2 == 1;
        SCOPED_TRACE(standby_first ? "standby waits first" : "matting waits first");
        camera->is_paused = standby_first;
        wait_ms(10); // frames are flowing and the wake-up event is set
        std::thread standby_on;
        {
            std::unique_lock hold(camera->read_lock);
            if (!standby_first)
                wait_ms(10); // the matting thread took a live frame and waits to publish
            standby_on = std::thread([&] { camera->set_standby(true); });
            wait_ms(10); // standby released the device and waits for read_lock
            if (standby_first) {
                camera->is_paused = false;
                wait_ms(10); // the matting thread took the last live frame and waits
            }
        }
        standby_on.join();
        wait_ms(5); // a late run would have published by now
        EXPECT_TRUE(same_pixels(camera->read().frame, card));
        camera->set_standby(false);
    }
    camera->stop();
    GetCapturedStdout();
}

// A render-like reader, the capture and matting threads, a hardware-control
// worker and a switcher that toggles standby and changes source, all at once.
TEST(CameraStress, ReaderCaptureStandbyAndSourceChanges) {
    CameraRig rig;
    // Camera 0 now and then raises ten errors in a row, so reboots join in.
    auto flaky = solid_camera(320, 180, cv::Scalar(10, 10, 10));
    auto grabs = std::make_shared<std::atomic<long long>>(0);
    flaky.grab_script = [grabs](long long) {
        if (++*grabs % 100 < 10)
            throw std::runtime_error("select() timeout");
        return true;
    };
    rig.source->add_camera(0, flaky);
    rig.source->add_camera(1, solid_camera(160, 120, cv::Scalar(20, 20, 20)));
    CaptureStdout();
    auto camera = rig.camera({.ai_session = std::make_shared<test::RedAlphaSession>(),
                              .out_w = 320,
                              .out_h = 180,
                              .target_w = 320,
                              .target_h = 180});
    camera->ai_w = 64;
    camera->ai_h = 36;
    camera->start();

    std::atomic<bool> running{true};
    std::atomic<long long> reads{0};
    std::atomic<int> bad{0};
    std::thread render([&] {
        cv::Mat video(180, 320, CV_8UC3, cv::Scalar(5, 6, 7));
        long long n = 0;
        while (running) {
            CameraRead r = camera->read();
            if (!r.valid || r.frame.empty() || r.frame.type() != CV_8UC3 ||
                r.mask.type() != CV_8UC1)
                ++bad;
            // Touch every pixel the way a compositor would.
            volatile double sum = cv::sum(r.frame)[0] + cv::sum(r.mask)[0];
            (void)sum;
            camera->inject_frame((++n % 3 == 0) ? video.clone() : cv::Mat());
            (void)camera->is_switching.load();
            (void)camera->camera_failed.load();
            (void)camera->tuning->load()->mask_shift_x;
            ++reads;
        }
    });
    std::thread hardware([&] {
        while (running) {
            try {
                camera->set(cv::CAP_PROP_BRIGHTNESS, 5);
                (void)camera->get(cv::CAP_PROP_FRAME_WIDTH);
            } catch (const std::runtime_error&) {
                // between devices
            }
            (void)camera->synced_frame_copy();
            wait_ms(1);
        }
    });

    // At least 30 switches, and on until camera 0 reached several bursts and
    // one of them rebooted it: the switches often cut a burst short, so under
    // load that can take a while. The captured output is collected as it goes.
    std::string out;
    auto healed = [&] {
        out += GetCapturedStdout();
        CaptureStdout();
        return out.find("Hardware auto-healed") != std::string::npos;
    };
    bool reboot_seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int i = 0; i < 30 || ((grabs->load() < 350 || !reboot_seen) &&
                               std::chrono::steady_clock::now() < deadline);
         ++i) {
        if (i % 50 == 49 && !reboot_seen)
            reboot_seen = healed();
        switch (i % 4) {
        case 0:
            camera->set_standby(true, i % 8 == 0);
            break;
        case 1:
            camera->set_standby(false);
            break;
        case 2:
            camera->change_source(1, 160, 120, "YUY2", 30);
            break;
        case 3:
            camera->change_source(0, 320, 180, "MJPG", 60);
            break;
        }
        camera->ai_w = 64 + i % 3; // size switches reset the state
        wait_ms(3);
    }
    running = false;
    render.join();
    hardware.join();
    camera->release();
    out += GetCapturedStdout();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(reads.load(), 30);
    EXPECT_GT(camera->ai_frame_count.load(), 0) << "the matting thread published pairs";
    EXPECT_FALSE(camera->camera_failed);
    EXPECT_EQ(rig.source->open_devices(), 0);
    EXPECT_NE(out.find("Hardware auto-healed"), std::string::npos)
        << "a reboot ran during the test";
}

} // namespace
} // namespace lumivane::capture
