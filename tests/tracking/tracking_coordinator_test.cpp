/*
 * Drives the tracking coordinator one pass at a time on a fake clock and checks what it posts,
 * publishes and leaves alone. A cycle publishes a waiting result, copies the camera frame into the
 * shared block and offers a job to the worker's queue. In the Rig no worker runs, so a test puts
 * results in and takes jobs out itself, and a job nobody takes keeps the slot full. Two tables
 * check the plain functions behind the passes, and the last test runs coordinator and worker
 * together in real time.
 */
#include "tracking/tracking_coordinator.h"

#include "tracking/tracking_worker.h"
#include "tracking_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

using lumivane::common::Effect;

using namespace lumivane;
using namespace lumivane::tracking;
using Pass = TrackingCoordinator::Pass;

namespace {

// The ports over plain values a test changes between passes; the test itself
// plays the worker on the channel's queues.
struct Rig {
    // Time moves only through the waits inside step(), so the cycle counts below do not depend on
    // the speed of the machine.
    common::FakeClock clock;
    std::shared_ptr<TrackingChannel> channel = std::make_shared<TrackingChannel>();
    std::atomic<bool> running{true};
    std::atomic<bool> unpaused{true};
    TrackingSwitches switches;
    cv::Mat camera = cv::Mat(360, 640, CV_8UC3, cv::Scalar(10, 20, 30));
    std::optional<std::array<int, 4>> crop;
    cv::Size size{1280, 720};
    ObjectPose object;
    std::vector<std::shared_ptr<const TrackingResult>> published;
    std::vector<GrabMove> posts;
    int camera_reads = 0;
    // Declared last so that it is destroyed first, while the fields its ports read through the
    // captured pointer still exist.
    std::unique_ptr<TrackingCoordinator> coordinator;

    Rig() {
        // Pointer is on from the start, so the hands are needed and the first step() is a cycle;
        // tests that want an idle pass clear the filters.
        switches.filters.set(Effect::Pointer, true);
        CoordinatorPorts p;
        p.is_running = [this] { return running.load(); };
        p.render_enabled = [this] { return unpaused.load(); };
        p.switches = [this] { return switches; };
        p.camera_frame = [this] {
            ++camera_reads;
            return camera;
        };
        p.crop = [this] { return crop; };
        p.frame_size = [this] { return size; };
        p.publish = [this](std::shared_ptr<const TrackingResult> r) { published.push_back(r); };
        p.object_pose = [this] { return object; };
        p.post_grab = [this](const GrabMove& m) { posts.push_back(m); };
        coordinator = std::make_unique<TrackingCoordinator>(channel, std::move(p), clock);
    }
    // Passes until `seconds` of fake time went by; answers every job at once
    // with `answer` when given. Returns the number of cycles.
    int run_for(double seconds, const std::optional<TrackingResult>& answer = std::nullopt) {
        // The loop ends only because passes that do no cycle also move the clock. An answer is
        // queued after the pass that posted its job, so it is collected by a later cycle.
        const double end = clock.now() + seconds;
        int cycles = 0;
        while (clock.now() < end) {
            if (coordinator->step() == Pass::Cycle)
                ++cycles;
            if (answer && channel->track_in_q->try_get())
                channel->track_out_q->try_put(*answer);
        }
        return cycles;
    }
    // Needs at least one publish before it; on an empty list back() is undefined.
    const TrackingResult& last() const { return *published.back(); }
};

TrackingResult with_pointer() {
    TrackingResult r;
    r.pointers = {{100, 200, 30.0}};
    return r;
}

cv::Vec3b block_pixel(TrackingChannel& ch) {
    // Reads through a copy, as a worker would. Row 90, column 160 is the middle of the 320 x 180
    // block.
    cv::Mat copy;
    read_frame(*ch.video_shm, ch.shm_shape, copy);
    return copy.at<cv::Vec3b>(90, 160);
}

} // namespace

TEST(TrackingNeeds, SwitchTable) {
    struct Case {
        const char* what;
        TrackingSwitches s;
        TrackingNeeds needs;
    };
    auto filters = [](std::vector<std::pair<Effect, bool>> f) {
        TrackingSwitches s;
        for (auto [e, on] : f)
            s.filters.set(e, on);
        return s;
    };
    auto with = [](auto set) {
        TrackingSwitches s;
        set(s);
        return s;
    };
    // The expected pair is hands first, then face. Placing a logo or an overlay needs both its
    // active and its adjust switch before the hands are tracked; either one alone asks for
    // nothing.
    const Case cases[] = {
        {"nothing on", {}, {false, false}},
        {"a switch that is not listed is off", filters({{Effect::Palette, true}}), {false, false}},
        {"a hand key", filters({{Effect::Zap2H, true}}), {true, false}},
        {"a hand key switched off", filters({{Effect::Pointer, false}}), {false, false}},
        {"eye colour", filters({{Effect::EyeColor, true}}), {false, true}},
        {"both kinds", filters({{Effect::Chicken, true}, {Effect::FaceBlur, true}}), {true, true}},
        {"logo alone", with([](auto& s) { s.custom_logo_active = true; }), {false, false}},
        {"logo adjust alone", with([](auto& s) { s.logo_adjust_mode = true; }), {false, false}},
        {"logo being placed",
         with([](auto& s) { s.custom_logo_active = s.logo_adjust_mode = true; }),
         {true, false}},
        {"overlay alone", with([](auto& s) { s.overlay_active = true; }), {false, false}},
        {"overlay being placed",
         with([](auto& s) { s.overlay_active = s.overlay_adjust_mode = true; }),
         {true, false}},
        {"soft-zoom pan", with([](auto& s) { s.soft_pan_active = true; }), {true, false}},
        {"custom GIF", with([](auto& s) { s.custom_gif_active = true; }), {true, false}},
        {"hand-grab", with([](auto& s) { s.obj_hand_manip_mode = true; }), {true, false}},
        {"face mask", with([](auto& s) { s.face_mask_active = true; }), {false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tracking_needs(c.s), c.needs) << c.what;
}

TEST(TrackingCoordinator, SixCyclesASecondRisingToFourteenWithAPointer) {
    Rig rig;
    EXPECT_EQ(rig.coordinator->step(), Pass::Cycle) << "the first cycle runs at once";
    // Nothing seen: about 6 a second (the waits come in 5 ms steps).
    const int slow = rig.run_for(3.0, TrackingResult{});
    EXPECT_GE(slow, 17);
    EXPECT_LE(slow, 18);
    // A pointer is published at the next collect; from then on about 14.
    rig.run_for(0.5, with_pointer());
    // Fourteen a second is 71.4 ms, in 5 ms steps 75 ms, which gives 40 cycles in 3 s; 42 would be
    // the exact rate.
    const int fast = rig.run_for(3.0, with_pointer());
    EXPECT_GE(fast, 39);
    EXPECT_LE(fast, 42);
    // Eyes count as targets too.
    TrackingResult eyes;
    eyes.eyes = Eyes{{1, 2}, {3, 4}, 3};
    rig.run_for(0.5, eyes);
    EXPECT_GE(rig.run_for(1.0, eyes), 13);
}

TEST(TrackingCoordinator, FullSlotGetsNoJobButTheBlockTakesEveryFrame) {
    Rig rig;
    // This crop marks the first job: the later cycles use x1 = 0, so finding 320 in the slot
    // proves that the job was not replaced.
    rig.crop = std::array<int, 4>{320, 180, 960, 540};
    ASSERT_EQ(rig.coordinator->step(), Pass::Cycle);
    for (int i = 1; i <= 5; ++i) {
        // A flat colour survives the scaling from 640 x 360 to the block unchanged, so one pixel
        // is enough to tell the frames apart. The largest value is 40 * 5 = 200, which fits a
        // byte.
        rig.camera = cv::Mat(360, 640, CV_8UC3, cv::Scalar::all(40 * i));
        rig.crop = std::array<int, 4>{0, 0, 1280, 720};
        // Skips the waiting passes up to the next cycle.
        while (rig.coordinator->step() != Pass::Cycle) {
        }
        EXPECT_EQ(block_pixel(*rig.channel), cv::Vec3b::all(uchar(40 * i))) << i;
    }
    auto job = rig.channel->track_in_q->try_get();
    // Two layers: the outer optional says that something was queued, the inner one that it is a
    // job and not the empty value that ends a worker.
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->x1, 320) << "the job is the first cycle's";
    // The width comes from the frame_size port, not from the camera picture, which is 640 wide.
    EXPECT_EQ((*job)->frame_w, 1280);
    EXPECT_TRUE((*job)->run_hands);
    EXPECT_FALSE((*job)->run_face);
    EXPECT_TRUE(rig.channel->track_in_q->empty()) << "one job, never a queue";
}

TEST(TrackingCoordinator, IdleClearsHandsAndFaceButKeepsPoseAndGrab) {
    Rig rig;
    TrackingResult full = with_pointer();
    full.fingers = {Fingers{}};
    full.palms = {{1, 2, 3.0}};
    full.eyes = Eyes{};
    full.face_box = FaceBox{1, 2, 3, 4};
    full.pose_pts = std::vector<cv::Point>(6, cv::Point(5, 6));
    full.grab_data = GrabData{7, 8, 1, 2, 3};
    // Queued before the first step, so the first cycle collects and publishes it whole.
    rig.channel->track_out_q->put(full);
    ASSERT_EQ(rig.coordinator->step(), Pass::Cycle);
    ASSERT_EQ(rig.last(), full);

    // Paused: nothing cleared, posted or taken.
    rig.switches.filters.clear();
    rig.unpaused = false;
    // Removes the job the first cycle posted; otherwise the check for an empty queue below could
    // not show that the pause posts nothing.
    rig.channel->track_in_q->try_get();
    rig.channel->track_out_q->put(TrackingResult{});
    const auto count = rig.published.size();
    EXPECT_EQ(rig.coordinator->step(), Pass::Paused);
    EXPECT_EQ(rig.published.size(), count);
    EXPECT_FALSE(rig.channel->track_out_q->empty());
    EXPECT_TRUE(rig.channel->track_in_q->empty());

    // Unpaused with nothing needed: cleared at the next pass, 50 ms later.
    rig.unpaused = true;
    const double before = rig.clock.now();
    EXPECT_EQ(rig.coordinator->step(), Pass::Idle);
    EXPECT_NEAR(rig.clock.now() - before, 0.05, 1e-9);
    TrackingResult kept;
    kept.pose_pts = full.pose_pts;
    kept.grab_data = full.grab_data;
    // The empty result queued during the pause must not be what is published here, since it would
    // have wiped the pose and the grab as well.
    EXPECT_EQ(rig.last(), kept);
    EXPECT_EQ(rig.camera_reads, 1) << "no cycle while idle";
}

TEST(TrackingCoordinator, MalformedFieldsTakeTheirDefaultsAndResultsComeWithoutACamera) {
    Rig rig;
    rig.camera = cv::Mat(); // no frame published yet
    TrackingResult odd = with_pointer();
    // Three points instead of the six of a full pose, and below a grab with a NaN angle. Each bad
    // field is dropped by itself, so the pointer in the same result still gets through.
    odd.pose_pts = {{1, 1}, {2, 2}, {3, 3}};
    odd.grab_data = GrabData{10, 10, std::nan(""), 0, 0};
    rig.channel->track_out_q->put(odd);
    ASSERT_EQ(rig.coordinator->step(), Pass::Cycle);
    ASSERT_EQ(rig.published.size(), 1u);
    EXPECT_EQ(rig.last().pointers, odd.pointers);
    EXPECT_TRUE(rig.last().pose_pts.empty());
    EXPECT_FALSE(rig.last().grab_data);
    EXPECT_TRUE(rig.channel->track_in_q->empty()) << "no frame, no job";
}

TEST(TrackingCoordinator, CropWithoutAreaNeverReachesTheWorker) {
    Rig rig;
    // x1 equals x2, so the crop is 0 pixels wide.
    rig.crop = std::array<int, 4>{640, 0, 640, 720};
    testing::internal::CaptureStdout();
    // 0.9 s stays under the one-second limit on repeated messages while at least five cycles fail,
    // so exactly one line may appear.
    const int cycles = rig.run_for(0.9);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_GE(cycles, 5);
    EXPECT_TRUE(rig.channel->track_in_q->empty());
    EXPECT_EQ(text, "Tracking cycle error: the zoom crop has no area\n") << "one line a second";
    // A sound crop again: the job goes out.
    rig.crop.reset();
    // Longer than one slow wait of 170 ms, so a cycle is sure to fall into it. No answer is given,
    // which leaves the job in the queue to be seen.
    rig.run_for(0.2);
    EXPECT_FALSE(rig.channel->track_in_q->empty());
}

TEST(HandGrab, StepTable) {
    struct Case {
        const char* what;
        GrabData grab;
        ObjectPose object;
        GrabMove expected;
    };
    const cv::Size frame{1280, 720};
    // A step goes a quarter of the way from the object to its target. At the right edge the target
    // is 3.6819 and 3.6819 / 4 = 0.920475. The reach grows with depth, ten times as far at -50 as
    // at -5, and is 0 at depth 0, so there 2 becomes 2 * 0.75 = 1.5. Angles work alike: from 10
    // toward 20 * 1.5 = 30 gives 7.5 + 7.5 = 15.
    const Case cases[] = {
        {"centre from the origin", {640, 360, 0, 0, 0}, {}, {0, 0, 0, 0, 0}},
        {"right edge: aims at 3.6819", {1280, 360, 0, 0, 0}, {}, {0.920475, 0, 0, 0, 0}},
        {"deep object: unclamped", {1280, 360, 0, 0, 0}, {0, 0, -50}, {9.20475, 0, 0, 0, 0}},
        {"up is positive in the scene", {960, 180, 0, 0, 0}, {}, {0.460237, 0.258883, 0, 0, 0}},
        {"angles aim at 1.5 times the hand's",
         {640, 360, 20, -40, 100},
         {0, 0, -5, 10, 0, 0},
         {0, 0, 7.5 + 7.5, -15, 37.5}},
        {"depth 0 pulls toward the axis", {1280, 0, 0, 0, 0}, {2, -4, 0}, {1.5, -3, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const GrabMove m = grab_step(c.grab, frame, c.object);
        // The expected positions are rounded to about six digits, so they get a wider tolerance
        // than the angles, which are exact.
        EXPECT_NEAR(m.x, c.expected.x, 1e-5) << c.what;
        EXPECT_NEAR(m.y, c.expected.y, 1e-5) << c.what;
        EXPECT_NEAR(m.rot_x, c.expected.rot_x, 1e-9) << c.what;
        EXPECT_NEAR(m.rot_y, c.expected.rot_y, 1e-9) << c.what;
        EXPECT_NEAR(m.rot_z, c.expected.rot_z, 1e-9) << c.what;
    }
    EXPECT_THROW(grab_step({1, 1, 0, 0, 0}, cv::Size(0, 0), {}), std::domain_error);
}

TEST(HandGrab, PostsOnlyWhileTheModeIsOnAndTheResultGrabs) {
    Rig rig;
    TrackingResult grab;
    grab.grab_data = GrabData{1280, 360, 0, 0, 0};
    rig.channel->track_out_q->put(grab);
    rig.coordinator->step();
    EXPECT_TRUE(rig.posts.empty()) << "mode off";
    EXPECT_EQ(rig.last().grab_data, grab.grab_data) << "the grab is published all the same";

    rig.switches.obj_hand_manip_mode = true;
    rig.object = ObjectPose{1.0, 0, -5.0};
    rig.channel->track_out_q->put(grab);
    // The grab has no pointer or eyes, so the slow rate holds and 0.2 s has room for the one cycle
    // that collects it.
    rig.run_for(0.2);
    ASSERT_EQ(rig.posts.size(), 1u);
    // A quarter of the way from 1 to 3.6819: 1 * 0.75 + 3.6819 / 4.
    EXPECT_NEAR(rig.posts[0].x, 0.75 + 0.920475, 1e-5);

    rig.channel->track_out_q->put(TrackingResult{});
    rig.run_for(0.2);
    EXPECT_EQ(rig.posts.size(), 1u) << "no grab, no move";

    // A grab that gives no finite values ends the cycle quietly; what was
    // published stays.
    rig.size = cv::Size(0, 0);
    rig.camera = cv::Mat(); // collect only
    rig.channel->track_out_q->put(grab);
    testing::internal::CaptureStdout();
    rig.run_for(0.2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.posts.size(), 1u);
    // The result published before this one had no grab, so finding it here shows that publishing
    // comes before the move that fails.
    EXPECT_EQ(rig.last().grab_data, grab.grab_data);
}

TEST(TrackingCoordinatorThread, RunsWithTheWorkerAndStopsWithinItsBound) {
    // The real pair on the system clock, with models that find one hand.
    auto channel = std::make_shared<TrackingChannel>();
    // The factory is handed to the worker, which gets its models from it. They ignore the picture,
    // so the result does not depend on image content.
    channel->start_worker(worker_body([](const HandsOptions&, const FaceMeshOptions&) {
        struct OneHand : HandLandmarker {
            std::vector<HandLandmarks> process(const cv::Mat&) override {
                return {fixtures::open_hand()};
            }
        };
        struct NoFace : FaceLandmarker {
            std::vector<FaceLandmarks> process(const cv::Mat&) override { return {}; }
        };
        LandmarkModels m;
        m.hands = std::make_unique<OneHand>();
        m.face_mesh = std::make_unique<NoFace>();
        return m;
    }));
    std::mutex mutex;
    std::shared_ptr<const TrackingResult> latest;
    std::atomic<int> publishes{0};
    std::atomic<bool> running{true};
    const cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(0, 0, 255));
    // The crop, object_pose and post_grab ports stay unset: there is no zoom, and hand-grab mode
    // is off.
    CoordinatorPorts p;
    p.is_running = [&] { return running.load(); };
    p.render_enabled = [] { return true; };
    p.switches = [] {
        TrackingSwitches s;
        s.filters.set(Effect::Pointer, true);
        return s;
    };
    p.camera_frame = [&] { return frame; };
    p.frame_size = [] { return cv::Size(1280, 720); };
    p.publish = [&](std::shared_ptr<const TrackingResult> r) {
        std::lock_guard lock(mutex);
        latest = std::move(r);
        ++publishes;
    };
    TrackingCoordinator coordinator(channel, std::move(p), common::SystemClock::instance());
    coordinator.start();
    // Gives up after 400 * 5 ms, about 2 s, so a stuck thread fails the checks below instead of
    // hanging the test.
    for (int i = 0; i < 400 && publishes < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(latest);
        ASSERT_EQ(latest->pointers.size(), 1u);
        // The index tip, landmark 8, of the open hand is at x = 590. It is stored as 590.5 / 1280
        // and comes back as the same pixel.
        EXPECT_EQ(latest->pointers[0].x, 590);
    }
    running = false; // is_running cleared: ends within a sleep or a cycle
    EXPECT_TRUE(coordinator.stop(1.0));
}
