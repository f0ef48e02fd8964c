// How the camera's engine threads meet frames in flight, errors and exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "camera_fixture.h"
#include "capture/camera_cards.h"

namespace lumivane::capture {
namespace {

using test::eventually;
using test::HookedSource;
using test::same_pixels;
using test::solid_camera;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// A fake clock (sleeps pass at once) that can hold one thread at its next
// reading of the time, and tells when that thread sleeps afterwards.
class SeamClock final : public common::Clock {
public:
    // Only the thread that asked to be held stops here; others read the time as usual, because the
    // wait releases the mutex. The state it changes is mutable since now() is const.
    double now() const override {
        std::unique_lock lock(mutex_);
        if (held_ && std::this_thread::get_id() == thread_) {
            holding_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return !held_; });
            holding_ = false;
            // Marks that the thread has moved past the held reading, so only a sleep after this
            // point counts as proof of progress.
            after_ = true;
        }
        return fake_.now();
    }
    void sleep_for(double seconds) override {
        {
            std::lock_guard lock(mutex_);
            if (after_ && std::this_thread::get_id() == thread_)
                slept_after_ = true;
        }
        fake_.sleep_for(seconds);
    }
    // The calling thread stops at its next now() until let_go().
    void hold_this_thread() {
        // It has to run on the thread that is to be held, since it records the caller's own id.
        // The hook therefore calls it from inside the device call.
        std::lock_guard lock(mutex_);
        thread_ = std::this_thread::get_id();
        held_ = true;
    }
    bool holding() const {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    void let_go() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // The flag changes under the lock and the notification follows it, so the held thread
        // cannot miss the release or wake straight into a locked mutex.
        cv_.notify_all();
    }
    // The held thread has gone on and slept since.
    bool slept_after() const {
        std::lock_guard lock(mutex_);
        return slept_after_;
    }

private:
    common::FakeClock fake_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::thread::id thread_;
    bool held_ = false;
    mutable bool holding_ = false;
    mutable bool after_ = false;
    bool slept_after_ = false;
};

// Device calls go through the hooked wrapper while tests still read counts such as open devices
// from the inner source. The rig must stay declared first, because the wrapper's initialiser uses
// rig.source.
struct EngineRig {
    test::CameraRig rig;
    std::shared_ptr<HookedSource> hooked = std::make_shared<HookedSource>(rig.source);
    CameraServices services(common::Clock* clock = nullptr) {
        auto s = rig.services();
        s.devices = hooked;
        // With a null clock the rig's own clock stays in place.
        if (clock)
            s.clock = clock;
        return s;
    }
};

TEST(EngineFaults, AFrameInFlightWhenStandbyStartsNeverReplacesTheCard) {
    EngineRig e;
    SeamClock clock;
    e.rig.source->add_camera(0, solid_camera(64, 36, cv::Scalar(10, 200, 30)));
    auto camera = std::make_unique<ThreadedCamera>(
        CameraParams{
            .ai_session = std::make_shared<test::RedAlphaSession>(), .out_w = 64, .out_h = 36},
        e.services(&clock));
    camera->start();
    // Waits for matted frames first, so live pictures are already flowing when the card has to
    // take over.
    ASSERT_TRUE(eventually([&] { return camera->ai_frame_count.load() > 2; }));

    // The next decode blocks inside the device until standby has begun, and
    // its frame is then held between the device and the hand-off.
    std::atomic<bool> armed{true};
    std::atomic<bool> inside{false};
    e.hooked->set_hook([&](const std::string& op) {
        // The exchange lets just one retrieve through to the hold; later calls return at once.
        if (op != "retrieve" || !armed.exchange(false))
            return;
        clock.hold_this_thread();
        inside = true;
        // Spinning until standby is set puts this decode across the switch: it began while the
        // camera was live and ends after standby has begun.
        while (!camera->standby.load())
            std::this_thread::yield();
    });
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    std::thread off([&] { camera->set_standby(true); });
    // The capture thread now has its late frame and is parked at its next reading of the clock.
    // Joining next shows that set_standby can finish while that thread is held.
    ASSERT_TRUE(eventually([&] { return clock.holding(); }));
    off.join();
    const cv::Mat card = standby_card(64, 36, false);
    ASSERT_TRUE(same_pixels(camera->read().frame, card));

    clock.let_go();
    // A sleep after the release shows that the thread has gone past the point where it would hand
    // the frame on. Without this wait the next check could pass simply by running too early.
    ASSERT_TRUE(eventually([&] { return clock.slept_after(); }));
    EXPECT_TRUE(same_pixels(camera->latest_raw_copy(), card)) << "the late frame was handed on";
    // Nothing new reaches the matting thread, so the card stays published.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(same_pixels(camera->read().frame, card));
    camera->stop();
}

TEST(EngineFaults, AFailedRebootLeavesTheCaptureThreadRunning) {
    EngineRig e;
    std::atomic<bool> failing{false};
    std::atomic<long long> decoded{0};
    platform::FakeCameraScript cam = solid_camera(64, 36, cv::Scalar(1, 2, 3));
    // Failing is switched by the test thread, so the device works until the test has seen some
    // decoded frames.
    cam.grab_script = [&](long long) {
        if (failing)
            throw std::runtime_error("select() timeout");
        return true;
    };
    cam.frame_maker = [&](long long) {
        ++decoded;
        return cv::Mat(36, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    };
    e.rig.source->add_camera(0, cam);
    auto camera =
        std::make_unique<ThreadedCamera>(CameraParams{.out_w = 64, .out_h = 36}, e.services());
    camera->is_paused = true;
    camera->start();
    ASSERT_TRUE(eventually([&] { return decoded.load() > 5; }));

    // The hook is installed after the camera has opened, so only later openings, such as the one
    // in the reboot, raise.
    std::atomic<bool> vanished{true};
    e.hooked->set_hook([&](const std::string& op) {
        if (op == "open" && vanished)
            throw std::runtime_error("device vanished");
    });
    CaptureStdout();
    CaptureStderr();
    // Errors begin only once both streams are captured, so the messages of the failed reboot are
    // in the text.
    failing = true;
    const bool failed = eventually([&] { return camera->camera_failed.load(); });
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_THAT(out, HasSubstr("device vanished"));
    EXPECT_THAT(err, Not(HasSubstr("Traceback"))) << "no script crash is reported";
    // A failed camera still counts as opened here because its thread is alive; the failure shows
    // in camera_failed alone.
    EXPECT_TRUE(camera->isOpened());

    // The camera comes back: a wake-up reopens it and the same thread grabs again.
    vanished = false;
    // Both faults have to be cleared before the wake-up, because it reopens the device through the
    // hook and the failure flag is checked directly after it returns.
    failing = false;
    camera->set_standby(false);
    ASSERT_FALSE(camera->camera_failed);
    const long long before = decoded.load();
    // start() is not called again, so new decoded frames can only come from the thread that lived
    // through the failed reboot.
    EXPECT_TRUE(eventually([&] { return decoded.load() > before + 5; }, 3.0));
    camera->stop();
}

// A session that fails outside a model run: its inputs cannot be read.
class UnreadableSession final : public MattingSession {
public:
    // Raises outside run(), which itself succeeds with an empty result, so the error reaches the
    // matting thread by a path other than a failed model run.
    const std::vector<InputInfo>& inputs() const override {
        throw std::runtime_error("model inputs unreadable");
    }
    const std::vector<std::string>& providers() const override { return providers_; }
    std::vector<Tensor> run(const std::vector<NamedTensor>&) override { return {}; }

private:
    std::vector<std::string> providers_{"CPUExecutionProvider"};
};

TEST(EngineFaults, AMattingThreadThatDiesSaysWhyAndShowsTheFailureCard) {
    EngineRig e;
    e.rig.source->add_camera(0, solid_camera(64, 36, cv::Scalar(9, 9, 9)));
    auto camera = std::make_unique<ThreadedCamera>(
        CameraParams{.ai_session = std::make_shared<UnreadableSession>(), .out_w = 64, .out_h = 36},
        e.services());
    CaptureStdout();
    CaptureStderr();
    camera->start();
    const bool failed = eventually([&] { return camera->camera_failed.load(); });
    // Waited for separately from the failure flag, as the flag may be raised before the threads
    // have ended.
    const bool ended = eventually([&] { return !camera->isOpened(); });
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(ended) << "a camera whose threads died no longer counts as started";
    EXPECT_THAT(out, HasSubstr("ENGINE ERROR: the camera's matting thread stopped: model inputs "
                               "unreadable"));
    EXPECT_THAT(err, Not(HasSubstr("Traceback"))) << "no script crash is reported";
    CameraRead r = camera->read();
    // The read stays valid after the failure: the caller gets the failure card with an all-zero
    // mask, so valid alone does not reveal a dead engine.
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(same_pixels(r.frame, failure_card(64, 36)));
    EXPECT_EQ(cv::countNonZero(r.mask), 0);
    camera->stop();
}

TEST(EngineFaults, TheExitWaitsForADeviceStuckInAReadOnlyUntilItsTimeLimit) {
    EngineRig e;
    e.rig.source->add_camera(0, solid_camera(64, 36, cv::Scalar(5, 5, 5)));
    auto camera =
        std::make_unique<ThreadedCamera>(CameraParams{.out_w = 64, .out_h = 36}, e.services());
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open_gate = false;
    std::atomic<bool> stuck{false};
    e.hooked->set_hook([&](const std::string& op) {
        if (op != "grab")
            return;
        // Set before the wait, so the test knows the capture thread is inside the device call.
        stuck = true;
        std::unique_lock lock(gate_mutex);
        gate.wait(lock, [&] { return open_gate; });
    });
    camera->is_paused = true;
    camera->start();
    ASSERT_TRUE(eventually([&] { return stuck.load(); }));

    CaptureStdout();
    // A stop that runs out of time returns false and leaves the thread running; the second stop
    // below succeeds once the grab can return.
    EXPECT_FALSE(camera->stop(0.2)) << "the capture thread is stuck in the device";
    camera->release(0.2); // returns although the device lock is held
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("did not end in time"));
    EXPECT_THAT(out, HasSubstr("did not answer"));
    EXPECT_EQ(e.rig.source->open_devices(), 1) << "the stuck device was not closed under it";

    {
        std::lock_guard lock(gate_mutex);
        open_gate = true;
    }
    gate.notify_all();
    EXPECT_TRUE(camera->stop(5.0));
    camera->release();
    // Only this second release closes the device, because the first one could not get the device
    // lock within its limit.
    EXPECT_EQ(e.rig.source->open_devices(), 0);
}

// The program's cameras: dropping the last handle never waits past the exit
// limit, and the stuck capture thread keeps what it uses until its call returns.
TEST(EngineFaults, DroppingACameraStuckInADeviceCallReturnsAndFreesItAfterTheCall) {
    EngineRig e;
    e.rig.source->add_camera(0, solid_camera(64, 36, cv::Scalar(5, 5, 5)));
    auto camera = ThreadedCamera::create(CameraParams{.out_w = 64, .out_h = 36}, e.services());
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool open_gate = false;
    std::atomic<bool> stuck{false};
    std::atomic<bool> returned{false};
    e.hooked->set_hook([&](const std::string& op) {
        // After the first grab has returned, later grabs skip the gate, so the thread is stuck
        // exactly once.
        if (op != "grab" || returned.load())
            return;
        stuck = true;
        std::unique_lock lock(gate_mutex);
        gate.wait(lock, [&] { return open_gate; });
        returned = true;
    });
    camera->is_paused = true;
    camera->start();
    ASSERT_TRUE(eventually([&] { return stuck.load(); }));
    // From here the camera holds the only reference to its device list.
    std::weak_ptr<HookedSource> devices = e.hooked;
    e.hooked.reset();

    CaptureStdout();
    // Measured in real time with a steady clock, since the limit is on how long the caller is
    // actually kept waiting.
    const auto t0 = std::chrono::steady_clock::now();
    camera.reset();
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string out = GetCapturedStdout();
    EXPECT_LT(waited, ThreadedCamera::kExitWait + 5.0) << "the drop waited for the device";
    EXPECT_THAT(out, HasSubstr("left to end on their own"));
    // Still false, so the drop came back while the grab was blocked and not because the device had
    // answered.
    EXPECT_FALSE(returned.load());
    EXPECT_FALSE(devices.expired()) << "the stuck thread's camera was freed under it";

    {
        std::lock_guard lock(gate_mutex);
        open_gate = true;
    }
    gate.notify_all();
    // Polled, because the release happens some time after the gate opens, when the device call has
    // returned and the camera is let go.
    EXPECT_TRUE(eventually([&] { return devices.expired(); }))
        << "the camera outlived the device call that held it";
}

// Without a stuck thread the last drop stops and frees the camera at once.
TEST(EngineFaults, DroppingARunningCameraStopsItsThreadsAndFreesIt) {
    EngineRig e;
    e.rig.source->add_camera(0, solid_camera(64, 36, cv::Scalar(5, 5, 5)));
    auto camera = ThreadedCamera::create(CameraParams{.out_w = 64, .out_h = 36}, e.services());
    camera->start();
    // Either a matted frame or a grabbed one will do; the point is that the camera is at work when
    // it is dropped.
    ASSERT_TRUE(eventually([&] { return camera->ai_frame_count.load() > 0 || camera->grabbed; }));
    std::weak_ptr<HookedSource> devices = e.hooked;
    e.hooked.reset();
    CaptureStdout();
    camera.reset();
    EXPECT_THAT(GetCapturedStdout(), Not(HasSubstr("left to end on their own")));
    // Checked at once without polling: the drop itself must have ended the threads and freed the
    // camera before it returned.
    EXPECT_TRUE(devices.expired()) << "a thread still held the camera after the drop";
}

} // namespace
} // namespace lumivane::capture
