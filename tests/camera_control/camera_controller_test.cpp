/*
 * Checks that CameraController does device work off the main thread and answers on it. SlowRig
 * puts a hook in front of fake devices that sleeps in real time, so requests pile up while the
 * worker is busy, and the tests look at which of them run, merge, get dropped or fail. Answers
 * need the main thread's event loop, so the tests turn it with spin_until before they judge the
 * results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include "camera_control/camera_controller.h"
#include "camera_control/spin_until.h"
#include "capture/camera_cards.h"
#include "capture/camera_fixture.h"

namespace lumivane::camera_control {
namespace {

using capture::test::CameraRig;
using capture::test::HookedSource;
using capture::test::same_pixels;
using capture::test::solid_camera;

// A camera on fake devices whose chosen operations are slow in real time (the
// camera's own waits run on a fake clock).
struct SlowRig {
    CameraRig rig;
    // Built from rig.source, so rig has to be declared before it.
    std::shared_ptr<HookedSource> hooked = std::make_shared<HookedSource>(rig.source);
    // Atomic because the hook counts on whichever thread runs the operation while the test reads
    // it on the main thread.
    std::atomic<int> slow_done{0}; // slow operations that have finished

    // Cameras made here share the hooked source, so one slow() call covers them all.
    std::shared_ptr<capture::ThreadedCamera> camera() {
        rig.source->add_camera(0, solid_camera(640, 480, cv::Scalar(10, 20, 30)));
        auto services = rig.services();
        services.devices = hooked;
        return std::make_shared<capture::ThreadedCamera>(
            capture::CameraParams{.out_w = 640, .out_h = 480}, services);
    }
    // The hook captures this, so the rig must outlive any device work. An operation counts only
    // after its sleep, so slow_done at 0 means that no slow one has finished.
    void slow(std::set<std::string> ops, double seconds) {
        hooked->set_hook([this, ops = std::move(ops), seconds](const std::string& op) {
            if (!ops.count(op))
                return;
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            ++slow_done;
        });
    }
};

bool on_main_thread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

using test::spin_until;

// The main thread's own timer, to show the event loop runs while devices work.
struct Heartbeat {
    std::atomic<int> ticks{0};
    QTimer timer;
    Heartbeat() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        // At 10 ms a tick, a 0.5 s operation leaves room for about 50 ticks if the event loop
        // runs, and none if the main thread is blocked.
        timer.start(10);
    }
};

TEST(CameraController, PropertyWriteAndStandbyReturnAtOnceAndAnswerOnTheMainThread) {
    SlowRig slow;
    auto camera = slow.camera();
    CameraController controller(camera);
    Heartbeat heartbeat;

    slow.slow({"set", "release"}, 0.5);
    std::optional<PropertyResult> written;
    std::optional<StandbyResult> off;
    // Combined with && in each callback, so a single answer on the wrong thread leaves it false
    // for good.
    bool main_thread = true;
    int ticks_at_write = -1;
    controller.set_property(cv::CAP_PROP_BRIGHTNESS, 40, [&](const PropertyResult& r) {
        main_thread = main_thread && on_main_thread();
        ticks_at_write = heartbeat.ticks;
        written = r;
    });
    controller.set_standby(true, false, [&](const StandbyResult& r) {
        main_thread = main_thread && on_main_thread();
        off = r;
    });
    EXPECT_EQ(slow.slow_done, 0) << "both calls returned before the device finished anything";
    EXPECT_TRUE(controller.busy());

    ASSERT_TRUE(spin_until([&] { return written && off; }));
    EXPECT_TRUE(main_thread);
    EXPECT_GE(ticks_at_write, 2) << "the main thread's timer kept firing while the device worked";
    EXPECT_TRUE(written->ok);
    EXPECT_EQ(written->prop, cv::CAP_PROP_BRIGHTNESS);
    EXPECT_EQ(written->value, 40);
    EXPECT_TRUE(off->standby);
    // The card's last argument matches the second one given to set_standby; the replacement test
    // passes true for both.
    EXPECT_TRUE(same_pixels(camera->read().frame, capture::standby_card(640, 480, false)));

    // The wake-up negotiates on the worker too.
    slow.slow({"open"}, 0.5);
    // Drops the counts of the earlier write and release, so the check after the wake request sees
    // only the new open.
    slow.slow_done = 0;
    std::optional<StandbyResult> on;
    controller.set_standby(false, false, [&](const StandbyResult& r) {
        main_thread = main_thread && on_main_thread();
        on = r;
    });
    EXPECT_EQ(slow.slow_done, 0);
    const int ticks_before = heartbeat.ticks;
    ASSERT_TRUE(spin_until([&] { return on.has_value(); }));
    EXPECT_TRUE(main_thread);
    EXPECT_GE(heartbeat.ticks - ticks_before, 2);
    EXPECT_FALSE(on->standby);
    EXPECT_FALSE(on->camera_failed);
    // The colour SlowRig::camera gave the device, so the live picture is back in place of the
    // standby card.
    EXPECT_EQ(camera->read().frame.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
}

TEST(CameraController, ASliderDragWritesTheLatestValueNotEveryStep) {
    SlowRig slow;
    auto camera = slow.camera();
    CameraController controller(camera);
    // Slow enough that the loop below queues its values while the first write is still running.
    slow.slow({"set"}, 0.1);
    std::vector<double> answered;
    for (int v = 0; v < 50; ++v)
        controller.set_property(cv::CAP_PROP_CONTRAST, v,
                                [&](const PropertyResult& r) { answered.push_back(r.value); });
    // 49 is the loop's last value, so once it is answered no later write can follow.
    ASSERT_TRUE(spin_until([&] { return !answered.empty() && answered.back() == 49; }));
    std::vector<std::string> writes;
    // The space after the property number keeps a longer number with the same leading digits from
    // matching.
    for (const auto& line : slow.rig.source->log())
        if (line.rfind("set " + std::to_string(cv::CAP_PROP_CONTRAST) + " ", 0) == 0)
            writes.push_back(line);
    ASSERT_FALSE(writes.empty());
    // Typically the worker writes the value it took first and then 49; the limit of 3 leaves room
    // for one more picked up in between. Writing every step would give 50.
    EXPECT_LE(writes.size(), 3u) << "the steps in between gave way to the latest";
    EXPECT_EQ(writes.back(), "set " + std::to_string(cv::CAP_PROP_CONTRAST) + " 49 ok");
    EXPECT_EQ(answered.size(), writes.size()) << "only requests that ran are answered";
}

TEST(CameraController, StandbyFlipsWhileBusyRunOnlyTheLatestAndAWakeOfARunningCameraOpensNothing) {
    SlowRig slow;
    auto camera = slow.camera();
    CameraController controller(camera);
    slow.slow({"set"}, 0.2);
    controller.set_property(cv::CAP_PROP_GAIN, 2); // keeps the worker busy
    std::vector<StandbyResult> answers;
    controller.set_standby(true, false, [&](const StandbyResult& r) { answers.push_back(r); });
    controller.set_standby(false, false, [&](const StandbyResult& r) { answers.push_back(r); });
    // Entries from before this point, such as the opening of the device, would trip the check on
    // the log below.
    slow.rig.source->clear_log();
    // Waiting for the worker to go idle as well gives a second standby operation time to show up
    // in the log.
    ASSERT_TRUE(spin_until([&] { return !answers.empty() && !controller.busy(); }));
    // The request to go to standby was replaced by the wake-up before it ran, so its callback is
    // never called.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].standby);
    for (const auto& line : slow.rig.source->log())
        EXPECT_TRUE(line.rfind("open", 0) != 0 && line != "release") << line;
    EXPECT_EQ(slow.rig.source->open_devices(), 1);
}

TEST(CameraController, LaterRequestsGoToAReplacementCamera) {
    SlowRig slow;
    auto first = slow.camera();
    auto second = slow.camera();
    CameraController controller(first);
    controller.set_camera(second);
    EXPECT_EQ(controller.camera(), second);
    std::optional<StandbyResult> off;
    controller.set_standby(true, true, [&](const StandbyResult& r) { off = r; });
    ASSERT_TRUE(spin_until([&] { return off.has_value(); }));
    // Checking both cameras shows that the request reached the new one and left the replaced one
    // alone.
    EXPECT_TRUE(second->standby);
    EXPECT_FALSE(first->standby);
    EXPECT_TRUE(same_pixels(second->read().frame, capture::standby_card(640, 480, true)));
}

TEST(CameraController, ReadsOfOnePropertyWhileBusyShareOneDeviceRead) {
    SlowRig slow;
    auto camera = slow.camera();
    CameraController controller(camera);
    slow.slow({"set", "get"}, 0.2);
    controller.set_property(cv::CAP_PROP_GAIN, 7);
    std::vector<PropertyResult> reads;
    for (int i = 0; i < 3; ++i)
        controller.get_property(cv::CAP_PROP_GAIN,
                                [&](const PropertyResult& r) { reads.push_back(r); });
    // Normally still 0, as the write sleeps for 0.2 s. Three separate reads would raise the
    // difference below to 4.
    const int before = slow.slow_done;
    ASSERT_TRUE(spin_until([&] { return reads.size() == 3; }));
    EXPECT_EQ(slow.slow_done - before, 2) << "one write, one read";
    for (const auto& r : reads) {
        EXPECT_TRUE(r.ok);
        // The value just written, so the shared read did not overtake the write queued before it.
        EXPECT_EQ(r.value, 7);
    }
}

TEST(CameraController, AFailedRequestAnswersWithItsError) {
    SlowRig slow;
    auto camera = slow.camera();
    // Done on the camera itself, before the controller exists, so that the later wake-up has
    // something to change.
    camera->set_standby(true);
    // change_source rejects an empty size by throwing; the worker survives it.
    CameraController controller(camera);
    std::optional<SourceResult> switched;
    controller.change_source({.src_index = 0, .target_w = 0, .target_h = 720},
                             [&](const SourceResult& r) { switched = r; });
    std::optional<StandbyResult> on;
    controller.set_standby(false, false, [&](const StandbyResult& r) { on = r; });
    ASSERT_TRUE(spin_until([&] { return switched && on; }));
    EXPECT_FALSE(switched->ok);
    EXPECT_NE(switched->error.find("at least 1x1"), std::string::npos) << switched->error;
    EXPECT_TRUE(on->error.empty());
    EXPECT_FALSE(on->standby);

    // Without a camera the request is still answered, with ok false and an error text, so a caller
    // is not left waiting.
    CameraController empty(nullptr);
    std::optional<PropertyResult> r;
    empty.set_property(cv::CAP_PROP_GAIN, 1, [&](const PropertyResult& p) { r = p; });
    ASSERT_TRUE(spin_until([&] { return r.has_value(); }));
    EXPECT_FALSE(r->ok);
    EXPECT_FALSE(r->error.empty());
}

TEST(CameraController, StopWaitsForAStuckDeviceOnlyUntilItsTimeLimit) {
    SlowRig slow;
    auto camera = slow.camera();
    // The gate lives outside the controller's scope because the stuck worker still waits on it
    // after the controller is destroyed.
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool open_gate = false;
    std::atomic<bool> inside{false};
    slow.hooked->set_hook([&](const std::string& op) {
        if (op != "set")
            return;
        inside = true;
        std::unique_lock lock(gate_mutex);
        gate_cv.wait(lock, [&] { return open_gate; });
    });
    bool answered = false;
    {
        CameraController controller(camera, {.exit_timeout_s = 0.2});
        controller.set_property(cv::CAP_PROP_GAIN, 3,
                                [&](const PropertyResult&) { answered = true; });
        // Queued behind the stuck write; once stop has been called it must not reach the device.
        controller.set_property(cv::CAP_PROP_CONTRAST, 3,
                                [&](const PropertyResult&) { answered = true; });
        // Without this wait, stop could come before the worker has entered the write, and nothing
        // would be stuck.
        while (!inside)
            std::this_thread::yield();
        EXPECT_FALSE(controller.stop(0.2)) << "the device is still stuck";
        bool refused = true;
        controller.set_property(cv::CAP_PROP_GAIN, 4,
                                [&](const PropertyResult&) { refused = false; });
        EXPECT_TRUE(refused);
    } // the destructor's wait is bounded as well
    {
        // Changed under the mutex so that the waiting hook cannot miss it between its test and its
        // sleep.
        std::lock_guard lock(gate_mutex);
        open_gate = true;
    }
    gate_cv.notify_all();
    // The worker lets go of the camera once the stuck write ends; nothing is answered.
    ASSERT_TRUE(spin_until([&] { return camera.use_count() == 1; }));
    // Delivers any answer already posted, so that the check below would catch it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    EXPECT_EQ(slow.rig.source->log().back(), "set " + std::to_string(cv::CAP_PROP_GAIN) + " 3 ok")
        << "the queued write was dropped";
}

} // namespace
} // namespace lumivane::camera_control
