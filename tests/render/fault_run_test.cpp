// Camera and sink faults through the real render loop and the recording sink:
// the output keeps its rate through each (it repeats the last picture) and the
// camera's live picture returns afterwards.
#include "fault_rig.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <fstream>
#include <iostream>

using namespace lumivane;
using ::testing::HasSubstr;

namespace {

long long sink_frames(const std::filesystem::path& sink) {
    std::ifstream f(sink / "frames.txt");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("frames=", 0) == 0)
            return std::atoll(line.c_str() + 7);
    return -1;
}

void pause_s(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

// Each fault stalled the output for seconds when the render thread waited on
// the camera or a file: 0.5 s without a frame is far below every stall and
// far above a loaded machine's tick. The rate is held against the same run's
// fault-free rate, so a slow (sanitizer) build measures itself.
TEST(FaultRun, TheOutputKeepsItsRateThroughEveryFaultAndTheLivePictureReturns) {
    test::TempDir tmp;
    const auto sink = tmp.path() / "sink";
    std::atomic<bool> stall_writer{false};
    test::FaultRig rig(sink, 160, 90, [&](const std::string& path, const cv::Mat& frame) {
        if (stall_writer.exchange(false))
            pause_s(2.0); // a disk that does not answer for 2 s
        return cv::imwrite(path + ".png", frame) &&
               (std::filesystem::rename(path + ".png", path), true);
    });
    testing::internal::CaptureStdout();
    rig.start();
    const bool started = rig.wait_live(0, 60);
    const double t_base = test::steady_seconds();
    pause_s(2.0);
    const auto base = rig.log.window(t_base, test::steady_seconds());

    struct Seen {
        std::string fault;
        test::DeliveryLog::Window w;
        bool recovered;
    };
    std::vector<Seen> seen;
    auto measure = [&](const std::string& fault, double from, bool recovered) {
        seen.push_back({fault, rig.log.window(from, test::steady_seconds()), recovered});
    };

    // Errors for five frames: warnings, no reboot.
    double t = test::steady_seconds();
    rig.faulty->fail_grabs(5);
    pause_s(1.5);
    measure("errors for 5 frames", t, rig.wait_live(t + 0.5, 20));

    // Ten errors and a reboot whose reopen takes 3 s.
    t = test::steady_seconds();
    rig.faulty->set_open_delay(3.0);
    rig.faulty->fail_grabs(10);
    pause_s(1.0); // the reboot is under way
    const bool rebooted = rig.wait_for([&] { return rig.camera->has_device(); }, 30);
    rig.faulty->set_open_delay(0.0);
    const bool reboot_live = rig.wait_live(test::steady_seconds(), 20);
    measure("reboot taking 3 s", t, rebooted && reboot_live);

    // The device vanishes: the reboot finds nothing and the camera is failed;
    // it returns, and the user turns the camera off and on.
    t = test::steady_seconds();
    rig.faulty->vanish();
    const bool failed = rig.wait_for([&] { return rig.camera->camera_failed.load(); }, 30);
    rig.faulty->reappear();
    rig.camera->set_standby(true);
    rig.camera->set_standby(false);
    const bool back_live = rig.wait_live(test::steady_seconds(), 20);
    measure("device vanishes and returns", t, failed && back_live);

    // The sink's writer stalls for 2 s.
    t = test::steady_seconds();
    stall_writer = true;
    pause_s(3.0);
    measure("sink writer stalls 2 s", t, rig.wait_live(t, 20));

    rig.stop();
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << console;
    std::cout << "fault-free: " << base.fps() << " frames/s, longest gap " << base.longest_gap
              << " s\n";
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.fault);
        std::cout << s.fault << ": " << s.w.frames << " frames in " << s.w.seconds << " s ("
                  << s.w.fps() << "/s), longest gap " << s.w.longest_gap << " s\n";
        EXPECT_LT(s.w.longest_gap, 0.5);
        EXPECT_GE(s.w.fps(), 0.8 * base.fps());
        EXPECT_TRUE(s.recovered) << "the camera's live picture did not return";
    }
    EXPECT_THAT(console, HasSubstr("Warning: OpenCV Frame Error [5/10]"));
    EXPECT_THAT(console, HasSubstr(">>> SUCCESS: Hardware auto-healed and reconnected! <<<"));
    EXPECT_THAT(console, HasSubstr(">>> FAILURE: Hardware dead."));
    // The sink counted every frame the loop sent, the stall's included.
    EXPECT_EQ(sink_frames(sink), rig.log.window(0, test::steady_seconds()).frames);
}
