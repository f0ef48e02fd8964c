// Snap, the save dialog, Load and the camera change over the composition
// controller, with scripted dialogs and a recording writer.
#include "common/command_ids.h"
#include "media/composition_controller.h"
#include "responsiveness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumivane::media {
namespace {

struct Snapshots {
    render::RenderState render;
    common::FakeClock clock{100.0};
    CompositionController c{render, clock};
    std::optional<std::string> save_answer, open_answer;
    std::vector<std::pair<std::string, cv::Mat>> written;
    std::optional<bool> sliders, snapped_look;
    std::vector<std::string> errors;
    test::TempDir dir;

    Snapshots() {
        render.inputs.sizes.update([](auto& s) { s.work = {8, 4}; });
        CompositionView v;
        v.show_snap = [this](bool on) { snapped_look = on; };
        v.enable_snapshot_sliders = [this](bool on) { sliders = on; };
        v.ask_save_path = [this] { return save_answer; };
        v.ask_open_path = [this] { return open_answer; };
        v.write_image = [this](const std::string& p, const cv::Mat& m) {
            written.emplace_back(p, m.clone());
            return write_picture(p, m);
        };
        v.show_save_error = [this](const std::string& why) { errors.push_back(why); };
        c.set_view(std::move(v));
    }
    // The render thread's capture at the end of the countdown.
    void capture(const cv::Mat& frame) {
        render.backimage.store(frame.clone());
        render.snapshot_mode = false;
        c.prompt_save_snapshot();
        test::GapMeter meter; // the file is written on a worker
        EXPECT_TRUE(meter.spin_until([&] { return !c.saving(); }));
    }
    void mirror(bool on) {
        render.inputs.finishing.update([on](auto& f) { f.is_mirrored = on; });
    }
    bool held() const { return render.backimage.load() != nullptr; }
    // Load, with the decode on its worker done when this returns.
    void load() {
        c.load_snapshot();
        test::GapMeter meter;
        EXPECT_TRUE(meter.spin_until([&] { return !c.loading(); }));
    }
};

// Left half black, right half white: a flip is plain to see.
cv::Mat halves() {
    cv::Mat m(4, 8, CV_8UC3, cv::Scalar::all(0));
    m(cv::Rect(4, 0, 4, 4)).setTo(cv::Scalar::all(255));
    return m;
}

TEST(SnapshotStates, SnapCaptureSaveCancelAndRelease) {
    Snapshots s;
    // Idle -> counting.
    s.c.trigger_snapshot();
    EXPECT_TRUE(s.render.snapshot_mode.load());
    EXPECT_TRUE(s.render.is_snapped.load());
    EXPECT_EQ(s.snapped_look, true);
    // Counting -> saving -> cancelled: idle again.
    s.save_answer.reset();
    s.capture(halves());
    EXPECT_FALSE(s.held());
    EXPECT_FALSE(s.render.is_snapped.load());
    EXPECT_EQ(s.snapped_look, false);
    EXPECT_EQ(s.sliders, false);
    EXPECT_TRUE(s.written.empty());

    // Counting -> saving -> saved: held, sliders on.
    s.c.trigger_snapshot();
    s.save_answer = (s.dir.path() / "snap.png").string();
    testing::internal::CaptureStdout();
    s.capture(halves());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Snapshot saved to " + *s.save_answer), std::string::npos) << out;
    EXPECT_TRUE(s.held());
    EXPECT_TRUE(s.render.is_snapped.load());
    EXPECT_EQ(s.snapped_look, true);
    EXPECT_EQ(s.sliders, true);
    const cv::Mat back = cv::imread(*s.save_answer);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));

    // Held -> Snap releases to idle.
    s.c.trigger_snapshot();
    EXPECT_FALSE(s.held());
    EXPECT_EQ(s.snapped_look, false);
    EXPECT_EQ(s.sliders, false);
}

// A name no writer knows, or a place that cannot be written: a message about
// the file, and the held snapshot, the look and the sliders stay as they were.
TEST(SnapshotStates, AFailedSaveIsAMessageAboutTheFileAndChangesNothingElse) {
    struct Case {
        const char* name;
        const char* says;
    };
    const Case cases[] = {
        {"snap.xyz", "\".xyz\" is not a picture format"},
        {"snap", "has no extension"},
        {"missing/snap.png", "[Errno 2] No such file or directory"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Snapshots s;
        s.c.trigger_snapshot();
        s.save_answer = (s.dir.path() / k.name).string();
        testing::internal::CaptureStdout();
        s.capture(halves()); // no exception leaves the controller
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(s.errors.size(), 1u);
        EXPECT_NE(s.errors[0].find(k.says), std::string::npos) << s.errors[0];
        EXPECT_NE(s.errors[0].find(k.name), std::string::npos) << "names the file";
        EXPECT_EQ(out.find("Snapshot saved"), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(*s.save_answer));
        EXPECT_TRUE(s.held()) << "the snapshot stays the background";
        EXPECT_TRUE(s.render.is_snapped.load());
        EXPECT_EQ(s.snapped_look, true);
        EXPECT_EQ(s.sliders, true);
    }
}

TEST(SnapshotStates, SnapDuringTheCountdownReleasesButThePictureStillFollows) {
    Snapshots s;
    s.c.trigger_snapshot();
    s.c.trigger_snapshot(); // during the countdown
    EXPECT_FALSE(s.render.is_snapped.load());
    EXPECT_TRUE(s.render.snapshot_mode.load());
    s.save_answer = (s.dir.path() / "late.png").string();
    s.capture(halves());
    EXPECT_TRUE(s.held()); // held while the button reads "Snap"
    EXPECT_FALSE(s.render.is_snapped.load());
    s.c.trigger_snapshot(); // arms a new countdown rather than releasing
    EXPECT_TRUE(s.render.snapshot_mode.load());
    EXPECT_TRUE(s.render.is_snapped.load());
}

TEST(SnapshotStates, MirrorRoundTripLoadReplacesAndCameraChange) {
    Snapshots s;
    s.mirror(true);
    s.c.trigger_snapshot();
    s.save_answer = (s.dir.path() / "mirrored.png").string();
    s.capture(halves());
    // Saved as shown: the white half on the left.
    cv::Mat file = cv::imread(*s.save_answer);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));

    // Loaded with mirroring on: camera orientation again, as stored before.
    s.open_answer = s.save_answer;
    s.render.backimage.reset();
    testing::internal::CaptureStdout();
    s.load();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Loaded snapshot from "),
              std::string::npos);
    auto held = s.render.backimage.load();
    ASSERT_TRUE(held);
    EXPECT_EQ(cv::norm(*held, halves(), cv::NORM_INF), 0.0);
    // With mirroring off it is the other way round.
    s.mirror(false);
    s.load();
    held = s.render.backimage.load();
    EXPECT_EQ(held->at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));

    // A picture of another size is stretched to the working size.
    const std::string big = (s.dir.path() / "big.png").string();
    cv::imwrite(big, cv::Mat(30, 10, CV_8UC3, cv::Scalar(1, 2, 3)));
    s.open_answer = big;
    s.load();
    EXPECT_EQ(s.render.backimage.load()->size(), cv::Size(8, 4));
    EXPECT_TRUE(s.render.is_snapped.load());

    // A file that does not decode leaves the snapshot as it was.
    const auto before = s.render.backimage.load();
    s.open_answer = (s.dir.path() / "missing.png").string();
    testing::internal::CaptureStdout();
    s.load();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to load snapshot: "),
              std::string::npos);
    EXPECT_EQ(s.render.backimage.load(), before);
    // A cancelled dialog does nothing.
    s.open_answer.reset();
    s.load();
    EXPECT_EQ(s.render.backimage.load(), before);

    // A camera change drops it and resets the button, not the sliders.
    s.sliders = true;
    s.c.camera_changed();
    EXPECT_FALSE(s.held());
    EXPECT_FALSE(s.render.is_snapped.load());
    EXPECT_EQ(s.snapped_look, false);
    EXPECT_EQ(s.sliders, true);
}

// A large picture is decoded and scaled on a worker: the main thread's
// timer keeps going, and the snapshot is held when the picture arrives. A
// camera change before then drops it.
TEST(SnapshotStates, ALargePictureLoadsOffTheMainThread) {
    Snapshots s;
    s.render.inputs.sizes.update([](auto& z) { z.work = {1280, 720}; });
    cv::Mat big(4000, 6000, CV_8UC3);
    for (int y = 0; y < big.rows; ++y)
        big.row(y).setTo(cv::Scalar((y * 7) % 256, y % 256, 40));
    const std::string path = (s.dir.path() / "large.png").string();
    ASSERT_TRUE(cv::imwrite(path, big));
    s.open_answer = path;
    test::GapMeter meter;
    s.c.load_snapshot();
    EXPECT_TRUE(s.c.loading());
    EXPECT_FALSE(s.held()) << "the call waited for the decode";
    ASSERT_TRUE(meter.spin_until([&] { return !s.c.loading(); }));
    EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs);
    ASSERT_TRUE(s.held());
    EXPECT_EQ(s.render.backimage.load()->size(), cv::Size(1280, 720));
    EXPECT_TRUE(s.render.is_snapped.load());
    EXPECT_EQ(s.snapped_look, true);

    s.c.camera_changed();
    s.c.load_snapshot();
    s.c.camera_changed();
    meter.spin_for(1500);
    EXPECT_FALSE(s.held()) << "a picture scaled for the old camera is dropped";
    EXPECT_FALSE(s.render.is_snapped.load());
}

// The file is written on a worker: a write that takes a second (a network
// folder) leaves the main thread's timer going, and the outcome follows.
TEST(SnapshotStates, ASlowSaveLeavesTheMainThreadFree) {
    Snapshots s;
    CompositionView v;
    std::vector<std::string> errors;
    v.ask_save_path = [&] { return std::optional<std::string>((s.dir.path() / "slow.png").string()); };
    v.write_image = [](const std::string& p, const cv::Mat& m) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return write_picture(p, m);
    };
    v.show_save_error = [&](const std::string& why) { errors.push_back(why); };
    s.c.set_view(std::move(v));
    s.c.trigger_snapshot();
    s.render.backimage.store(halves());
    s.render.snapshot_mode = false;
    test::GapMeter meter;
    testing::internal::CaptureStdout();
    s.c.prompt_save_snapshot();
    EXPECT_TRUE(s.c.saving()) << "the call waited for the file";
    ASSERT_TRUE(meter.spin_until([&] { return !s.c.saving(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT(meter.max_gap_ms(), test::GapMeter::kMaxGapMs);
    EXPECT_NE(out.find("Snapshot saved to "), std::string::npos) << out;
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(cv::imread((s.dir.path() / "slow.png").string()).empty());
}

} // namespace
} // namespace lumivane::media
