/*
 * Runs the camera's capture thread against scripted fake devices and checks pacing, buffer reuse,
 * error counting, reboot and telemetry. Scripts installed in the fake source decide what a grab
 * does, and the recorder ties a decoded frame to its grab number, so most checks compare counts
 * instead of times. Tests change shared state from their own thread, then poll until the capture
 * thread has reacted. Text checks need stdout capture to begin before the messages are printed.
 * One test swaps in a clock with a gate, which freezes a reboot halfway while other threads call
 * the camera.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include <opencv2/videoio.hpp>

#include "camera_fixture.h"

namespace lumivane::capture {
namespace {

using test::CameraRig;
using test::eventually;
using test::same_pixels;
using test::solid_camera;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Records which grab (counted from 1 across every device the camera opens)
// each decoded frame came from.
struct GrabRecorder {
    // Atomic because the capture thread advances it in the grab callback while tests read it from
    // their own thread.
    std::atomic<long long> grabs{0};
    std::mutex mutex;
    std::vector<long long> decoded;
    // What the n-th grab (from 1) does: 'o' ok, 'e' raise, 'f' false.
    std::function<char(long long)> pattern = [](long long) { return 'o'; };

    // The callbacks capture this, so the recorder must outlive the camera that runs them; the
    // tests declare it before the camera for that reason. The callbacks ignore their own argument
    // and use the shared counter, so numbering carries on when a reboot opens the device again.
    platform::FakeCameraScript camera(int w = 64, int h = 36) {
        platform::FakeCameraScript cam;
        cam.width = w;
        cam.height = h;
        cam.grab_script = [this](long long) {
            // Incremented before use, so the first grab is 1. Grabs that raise or return false use
            // up a number too.
            long long n = ++grabs;
            char what = pattern(n);
            if (what == 'e')
                throw std::runtime_error("select() timeout");
            return what == 'o';
        };
        cam.frame_maker = [this, w, h](long long) {
            long long n = grabs.load();
            // A frame made before the first grab has no grab number and is left out of the record.
            if (n > 0) {
                std::lock_guard lock(mutex);
                decoded.push_back(n);
            }
            // The first channel carries the grab number modulo 256, so grab 300 gives 44.
            return cv::Mat(h, w, CV_8UC3, cv::Scalar(static_cast<double>(n % 256), 0, 0));
        };
        return cam;
    }
    std::vector<long long> decoded_copy() {
        std::lock_guard lock(mutex);
        return decoded;
    }
};

// The step between decoded grabs follows the rate at thread start. Starting at 60 and dropping to
// 30 still decodes grabs 2, 4, 6, while starting at 30 and rising to 120 still decodes 1, 2, 3.
// The 59 case pins the boundary just below 60.
TEST(CaptureThread, DecodesEverySecondGrabFromSixtyFpsFixedAtThreadStart) {
    struct Case {
        int fps_at_start;
        int fps_after_start;
        int step;
    } cases[] = {{60, 60, 2}, {59, 59, 1}, {60, 30, 2}, {30, 120, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps_at_start) + " then " + std::to_string(c.fps_after_start));
        CameraRig rig;
        GrabRecorder rec;
        rig.source->add_camera(0, rec.camera());
        auto camera = rig.camera({.out_w = 64, .out_h = 36, .fps_req = c.fps_at_start});
        camera->is_paused = true;
        camera->start();
        camera->fps_req = c.fps_after_start;
        ASSERT_TRUE(eventually([&] { return rec.decoded_copy().size() >= 20; }));
        camera->stop();
        auto decoded = rec.decoded_copy();
        // More than 20 frames may have been decoded by now, so only the first 20 are compared.
        // With step 2, index 0 expects grab 2 and index 19 expects grab 40: the first grab of a
        // pair is the one skipped.
        for (size_t i = 0; i < 20; ++i)
            EXPECT_EQ(decoded[i], static_cast<long long>((i + 1) * c.step)) << i;
    }
}

TEST(CaptureThread, PublishesIntoOneReusedWorkingBuffer) {
    CameraRig rig;
    GrabRecorder rec;
    // The device delivers 64x36 but the output is 32x18, so the frames have to be resized on their
    // way into the buffer.
    rig.source->add_camera(0, rec.camera(64, 36));
    auto camera = rig.camera({.out_w = 32, .out_h = 18});
    camera->is_paused = true;
    camera->start();
    ASSERT_TRUE(eventually([&] { return rec.decoded_copy().size() >= 5; }));
    const uchar* first = nullptr;
    {
        // The running capture thread writes latest_raw, so its pointer and size are read under
        // grab_lock.
        std::lock_guard lock(camera->grab_lock);
        first = camera->latest_raw.data;
        EXPECT_EQ(camera->latest_raw.size(), cv::Size(32, 18));
    }
    ASSERT_TRUE(eventually([&] { return rec.decoded_copy().size() >= 50; }));
    {
        std::lock_guard lock(camera->grab_lock);
        EXPECT_EQ(camera->latest_raw.data, first) << "no allocation per frame";
    }
    camera->stop();
}

// No thread is started: intake_frame is called directly, so the result is there as soon as it
// returns.
TEST(CaptureIntake, CopiesAMatchingFrameAndResizesOthersNearest) {
    CameraRig rig;
    rig.source->add_camera(0, {});
    auto camera = rig.camera({.out_w = 4, .out_h = 2});
    // Going from 2x1 to 4x2 doubles both sides. With nearest sampling, output columns 0 and 1 come
    // from source column 0, and 2 and 3 from source column 1. The checks look at columns 1 and 2,
    // where linear interpolation would have blended the two colours.
    cv::Mat small(1, 2, CV_8UC3);
    small.at<cv::Vec3b>(0, 0) = {1, 2, 3};
    small.at<cv::Vec3b>(0, 1) = {4, 5, 6};
    camera->intake_frame(small);
    cv::Mat got = camera->latest_raw_copy();
    ASSERT_EQ(got.size(), cv::Size(4, 2));
    EXPECT_EQ(got.at<cv::Vec3b>(1, 1), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(got.at<cv::Vec3b>(0, 2), cv::Vec3b(4, 5, 6));
    EXPECT_TRUE(camera->new_frame_event.is_set());

    cv::Mat exact(2, 4, CV_8UC3, cv::Scalar(7, 8, 9));
    camera->intake_frame(exact);
    EXPECT_TRUE(same_pixels(camera->latest_raw_copy(), exact));
    {
        std::lock_guard lock(camera->grab_lock);
        EXPECT_NE(camera->latest_raw.data, exact.data) << "copied into the buffer";
    }
}

// Consecutive raised errors: only a good grab resets the count; the tenth
// reboots the device.
TEST(CaptureThread, ErrorRunsAndRecovery) {
    struct Case {
        const char* what;
        std::string run; // grabs from the 5th on; ok after it
        bool reboot;
        std::string last_warning;
    } cases[] = {
        {"nine errors, then a good grab", "eeeeeeeee", false, "[9/10]"},
        {"errors between false grabs keep counting", "efefefefefefefefefef", true, "[10/10]"},
        {"ten errors", "eeeeeeeeee", true, "[10/10]"},
        {"nine, a good grab, nine", "eeeeeeeeeoeeeeeeeee", false, "[9/10]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CameraRig rig;
        GrabRecorder rec;
        // The end is exclusive. Nine errors give last = 14: grabs 5 to 13 fail and grab 14 is good
        // again. In the alternating case the tenth error is grab 23, because the false grabs
        // between take numbers without clearing the count.
        const long long first = 5, last = first + static_cast<long long>(c.run.size());
        rec.pattern = [&](long long n) { return n >= first && n < last ? c.run[n - first] : 'o'; };
        rig.source->add_camera(0, rec.camera());
        auto camera = rig.camera({.out_w = 64, .out_h = 36, .fps_req = 30});
        camera->is_paused = true;
        CaptureStdout();
        camera->start();
        bool ran = eventually([&] { return rec.grabs.load() > last + 40; });
        camera->stop();
        // Capture ends before the assertion below can leave the test, since googletest allows only
        // one stdout capture at a time.
        const std::string out = GetCapturedStdout();
        ASSERT_TRUE(ran);
        EXPECT_THAT(out, HasSubstr("Warning: OpenCV Frame Error " + c.last_warning +
                                   ": select() timeout\n"));
        if (c.reboot) {
            EXPECT_THAT(out, HasSubstr("\n\n>>> CRITICAL: USB Bus deadlock detected. Initiating "
                                       "autonomous hardware reboot... <<<\n"));
            EXPECT_THAT(out,
                        HasSubstr(">>> SUCCESS: Hardware auto-healed and reconnected! <<<\n\n"));
            EXPECT_THAT(out, Not(HasSubstr("[11/10]")));
        } else {
            EXPECT_THAT(out, Not(HasSubstr("CRITICAL: USB")));
        }
        EXPECT_FALSE(camera->camera_failed);
        // Exactly one device is open in either case, so a reboot must not leave the old one open
        // beside the new one.
        EXPECT_EQ(rig.source->open_devices(), 1);
        // Frames flow again after the run (and after the reboot).
        auto decoded = rec.decoded_copy();
        ASSERT_FALSE(decoded.empty());
        EXPECT_GT(decoded.back(), last);
    }
}

// A fake clock whose first 1 s sleep after arming blocks until opened: the
// capture thread's reboot waits there, its device closed.
class GateClock final : public common::Clock {
public:
    double now() const override { return inner_.now(); }
    void sleep_for(double seconds) override {
        // The exchange disarms the gate as it is taken, so one sleep is held and later ones pass
        // straight to the fake clock. The comparison is exact: a wait of any other length is not
        // held.
        if (seconds == 1.0 && armed_.exchange(false)) {
            std::unique_lock lock(mutex_);
            waiting_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return open_; });
        }
        inner_.sleep_for(seconds);
    }
    void arm() { armed_ = true; }
    bool wait_until_held() {
        std::unique_lock lock(mutex_);
        // Bounded to ten seconds, so a reboot that never starts gives false instead of hanging the
        // test.
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        // Once open, the gate stays open; a wait that begins after this call returns at once.
        open_ = true;
        cv_.notify_all();
    }

private:
    common::FakeClock inner_;
    std::atomic<bool> armed_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool waiting_ = false;
    bool open_ = false;
};

// While the reboot waits (and negotiates) the render thread's calls return at
// once: the injected frame has its own lock and the reboot holds none the
// render thread takes. The capture side keeps its order: close, wait, reopen.
TEST(CaptureThread, TheRebootHoldsNothingTheRenderThreadTakes) {
    auto source = std::make_shared<platform::FakeCaptureSource>();
    GateClock clock;
    GrabRecorder rec;
    std::atomic<bool> erring{false};
    rec.pattern = [&](long long) { return erring.load() ? 'e' : 'o'; };
    source->add_camera(0, rec.camera());
    CameraServices services;
    services.devices = source;
    services.clock = &clock;
    services.plan = linux_negotiation_plan;
    CaptureStdout();
    ThreadedCamera camera({.out_w = 64, .out_h = 36, .fps_req = 30}, services);
    const CameraRead before = camera.read();
    // Copying a cv::Mat shares its pixels, so a clone is needed to keep a reference picture that
    // later writes cannot change.
    const cv::Mat published = before.frame.clone();
    camera.is_paused = true;
    // Armed after the camera is constructed, so a one second sleep during the first opening could
    // not use up the gate.
    clock.arm();
    camera.start();
    erring = true;
    ASSERT_TRUE(clock.wait_until_held()) << "the tenth error starts the reboot";
    // Cleared while the capture thread is held, so grabs on the reopened device succeed.
    erring = false;

    // The reboot stays in its wait until the gate opens, however long the
    // render side's calls take: a call that waited for it would never return.
    const cv::Mat video(36, 64, CV_8UC3, cv::Scalar(1, 1, 1));
    auto render_tick = std::async(std::launch::async, [&] {
        for (int tick = 0; tick < 30; ++tick) {
            camera.inject_frame(video);
            const CameraRead during = camera.read();
            if (!during.valid || !same_pixels(during.frame, published))
                return false;
            camera.inject_frame(cv::Mat());
        }
        return true;
    });
    // The gate has to open before FAIL leaves the test. A future from std::async blocks in its
    // destructor until its task ends, and that task would still be waiting for the reboot.
    if (render_tick.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        clock.open();
        FAIL() << "the render thread waits for the reboot";
    }
    EXPECT_TRUE(render_tick.get()) << "the last pair stays published";
    EXPECT_FALSE(camera.has_device()) << "the old device is closed during the wait";
    {
        // The matting thread's frame take does not wait either.
        cv::Mat frame;
        auto take = std::async(std::launch::async, [&] { camera.take_matting_frame(frame); });
        if (take.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            clock.open();
            ADD_FAILURE() << "the matting thread waits for the reboot";
        }
    }

    // Standby asked for meanwhile waits for the reboot without holding the
    // published pair, then closes what the reboot opened.
    auto standby_on = std::async(std::launch::async, [&] { camera.set_standby(true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // standby is waiting
    auto read = std::async(std::launch::async, [&] { return camera.read(); });
    // The answer is stored and checked only after the gate opens, because both futures must be
    // able to finish before the test can leave.
    const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    clock.open();
    standby_on.get();
    EXPECT_TRUE(answered) << "read waited for a standby that waits for the reboot";
    camera.stop();
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Warning: OpenCV Frame Error [10/10]: select() timeout\n"));
    EXPECT_THAT(out, HasSubstr(">>> SUCCESS: Hardware auto-healed and reconnected! <<<"));
    EXPECT_EQ(source->open_devices(), 0) << "standby closed the rebooted device";
    EXPECT_FALSE(camera.camera_failed);
}

TEST(CaptureThread, FailedRebootMarksTheCameraFailedAndKeepsTheLastFrame) {
    CameraRig rig;
    GrabRecorder rec;
    rec.pattern = [&](long long n) {
        if (n == 12)
            rig.source->remove_camera(0); // unplugged at the tenth error: the reboot finds nothing
        // Grabs 3 to 12 are ten errors in a row (12 - 3 + 1 = 10), so the device is removed inside
        // the very grab that triggers the reboot.
        return n >= 3 ? 'e' : 'o';
    };
    rig.source->add_camera(0, rec.camera());
    auto camera = rig.camera({.out_w = 64, .out_h = 36, .fps_req = 30});
    CaptureStdout();
    camera->start();
    const bool failed = eventually([&] { return camera->camera_failed.load(); });
    const std::string out = GetCapturedStdout();
    ASSERT_TRUE(failed);
    EXPECT_THAT(
        out, HasSubstr(">>> FAILURE: Hardware dead. Please unplug and replug the camera. <<<\n\n"));
    EXPECT_FALSE(camera->has_device());

    // The thread idles: no more grabs while failed; read still reports valid.
    const long long grabs = rig.source->total_grabs();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.source->total_grabs(), grabs);
    CameraRead r = camera->read();
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.frame.size(), cv::Size(64, 36));

    // Plugged back in: a successful wake-up clears the failure and frames flow.
    rig.source->add_camera(0, solid_camera(64, 36, cv::Scalar(1, 2, 3)));
    // The new script does not advance the recorder, so progress is measured by the source's own
    // total. The wake-up works without an earlier standby.
    camera->set_standby(false);
    EXPECT_FALSE(camera->camera_failed);
    ASSERT_TRUE(eventually([&] { return rig.source->total_grabs() > grabs + 10; }));
    camera->stop();
}

TEST(CaptureThread, HardwareTelemetryLineEveryThirtyFrames) {
    struct Case {
        // The zero-byte codec is built with a length because a plain literal would end at its
        // first zero. It is shown as RAW_YUY2, while a readable codec is shown as reported, even
        // when it differs from the requested one.
        std::string reported;
        std::string shown;
    } cases[] = {{"MJPG", "MJPG"}, {std::string(4, '\0'), "RAW_YUY2"}, {"YUYV", "YUYV"}};
    for (const auto& c : cases) {
        CameraRig rig;
        GrabRecorder rec;
        auto cam = rec.camera();
        cam.reported_codec = c.reported;
        rig.source->add_camera(0, cam);
        auto camera = rig.camera({.out_w = 64, .out_h = 36, .codec_req = "YUY2", .fps_req = 30});
        camera->is_paused = true;
        camera->show_telemetry = true;
        CaptureStdout();
        camera->start();
        // With a line every 30 frames, 65 decoded frames pass the marks at 30 and 60, hence at
        // least two lines.
        bool ran = eventually([&] { return rec.decoded_copy().size() >= 65; });
        camera->stop();
        const std::string out = GetCapturedStdout();
        ASSERT_TRUE(ran);
        std::regex line("\\[HW TELEMETRY\\] Codec: " + c.shown +
                        " \\| Latency: [0-9]+\\.[0-9]ms \\| True FPS: [0-9]+\\.[0-9]\n");
        auto n = std::distance(std::sregex_iterator(out.begin(), out.end(), line),
                               std::sregex_iterator());
        EXPECT_GE(n, 2) << out;
    }
}

} // namespace
} // namespace lumivane::capture
