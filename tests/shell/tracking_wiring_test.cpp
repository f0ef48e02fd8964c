// The tracking coordinator's ports reach the render inputs and the 3D object.
#include "shell/lumivane.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using lumivane::common::Effect;

using namespace lumivane;
using namespace lumivane::shell;

// The ports are taken once, before any input changes, and the later reads still see the new
// values, so they look at the live inputs on each call rather than at a copy made by
// tracking_ports().
TEST(TrackingWiring, SwitchesSizeAndCropComeFromTheRenderInputs) {
    Lumivane lv;
    const auto ports = lv.tracking_ports();
    EXPECT_FALSE(tracking::tracking_needs(ports.switches()).any());
    lv.inputs.filters.update([](auto& f) { f.set(Effect::FaceBlur, true); });
    lv.inputs.logo.update([](auto& l) { l.custom_logo_active = true; });
    lv.inputs.modes.update([](auto& m) { m.logo_adjust_mode = true; });
    EXPECT_EQ(tracking::tracking_needs(ports.switches()), (tracking::TrackingNeeds{true, true}));
    lv.inputs.sizes.publish({{1280, 720}, {1280, 720}});
    EXPECT_EQ(ports.frame_size(), cv::Size(1280, 720));
    lv.render_state.current_crop.store(std::array<int, 4>{320, 180, 960, 540});
    EXPECT_EQ(ports.crop(), (std::array<int, 4>{320, 180, 960, 540}));
    EXPECT_TRUE(ports.camera_frame().empty()) << "no camera: no frame";

    tracking::TrackingResult r;
    r.pointers = {{1, 2, 3.0}};
    // The result goes in as a shared pointer to const; the check compares the pointed-to values,
    // so the test holds whether or not the same object is stored.
    ports.publish(std::make_shared<const tracking::TrackingResult>(r));
    EXPECT_EQ(*lv.inputs.tracking.load(), r);
}

TEST(TrackingWiring, GrabPostReturnsAtOnceAndMovesTheObjectOnTheMainThread) {
    Lumivane lv;
    lv.inputs.scene_object.update([](auto& o) { o.position = {1.0, 2.0, -7.0}; });
    const auto ports = lv.tracking_ports();
    const auto pose = ports.object_pose();
    EXPECT_EQ(pose.x, 1.0);
    EXPECT_EQ(pose.z, -7.0);

    // Posted from another thread while the main thread is not running its
    // loop: the post does not wait for it.
    std::thread coordinator([&] { ports.post_grab({0.5, -0.5, 10, 20, 30}); });
    // After the join, post_grab has certainly returned, while this thread has handled no events
    // since the post. The position must therefore still be the old 1.0.
    coordinator.join();
    EXPECT_EQ(lv.inputs.scene_object.load()->position.x, 1.0) << "not yet run";

    // The posted move runs once this thread handles events. The loop ends as soon as x leaves 1.0,
    // which the posted 0.5 does, and gives up after five seconds so that a lost post fails the
    // checks below instead of hanging.
    QElapsedTimer t;
    t.start();
    while (lv.inputs.scene_object.load()->position.x == 1.0 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto o = lv.inputs.scene_object.load();
    EXPECT_EQ(o->position, cv::Point3d(0.5, -0.5, -7.0)) << "depth untouched";
    EXPECT_EQ(o->rotation, cv::Point3d(10, 20, 30));
}
