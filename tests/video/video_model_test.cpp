// The video model: loading, stepping, scrubbing and the render-side clock.
#include "video/fake_reader.h"
#include "video/video_model.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

namespace lumivane::video {
namespace {

using test::FakeReader;
using test::FakeVideo;
using test::frame_index;

const cv::Size kWork(8, 6);

// The reader factory runs on each load and uses `video` as it is then, so a test can change that
// member to alter what the next load opens. The copies share one read counter, which is why a test
// can count reads through its own FakeVideo.
struct Rig {
    explicit Rig(FakeVideo v = {}) : video(v) {
        // Both lambdas capture this, so a Rig has to stay where it was built.
        model = std::make_unique<VideoModel>(
            [this](Notice n) { notices.push_back(n); }, clock,
            [this](const std::string&) { return std::make_unique<FakeReader>(video); });
    }
    // load() returns an error on failure, hence ASSERT_FALSE. The ASSERT leaves only this helper:
    // a failed load is reported, but the calling test runs on.
    void load() {
        LoadInfo info;
        ASSERT_FALSE(model->load("clip.avi", kWork, info));
    }
    // Needs a loaded video, since after a removal there is no frame to dereference.
    int shown() const { return frame_index(*model->last_video_frame()); }
    // One render tick at the clock's time, its decode done: the worker's
    // frame is the one the next tick takes, so the take is a second look.
    render::VideoTake tick(bool apply = true) {
        // The fake clock stands still between the two calls, so both ask about the same instant.
        model->advance(clock.now(), kWork, apply);
        EXPECT_TRUE(model->wait_for_worker(5.0));
        return model->advance(clock.now(), kWork, apply);
    }

    FakeVideo video;
    common::FakeClock clock;
    std::vector<Notice> notices;
    // Declared last so that it is destroyed first, while the clock and the notice list it uses
    // still exist.
    std::unique_ptr<VideoModel> model;
};

TEST(VideoLoad, FirstFrameCountAndRate) {
    for (double fps : {0.0, std::nan(""), 25.0, 29.97}) {
        FakeVideo v;
        v.fps = fps;
        Rig rig(v);
        LoadInfo info;
        ASSERT_FALSE(rig.model->load("clip.avi", kWork, info));
        EXPECT_EQ(info.total_frames, 300);
        // NaN equals nothing, itself included, so it needs its own check. Both unusable rates fall
        // back to 30.
        EXPECT_DOUBLE_EQ(info.fps, (fps == 0.0 || std::isnan(fps)) ? 30.0 : fps);
        EXPECT_EQ(rig.shown(), 0);
        EXPECT_EQ(rig.model->last_video_frame()->size(), kWork);
        EXPECT_EQ(rig.model->scrub_position(), 0) << "sought back to the start";
    }
}

TEST(VideoLoad, AFileThatDoesNotOpenChangesNothing) {
    Rig rig;
    rig.load();
    rig.model->play();
    FakeVideo broken;
    broken.opens = false;
    // Only the next load sees this, as the factory reads the member when it is called.
    rig.video = broken;
    LoadInfo info;
    const auto error = rig.model->load("broken.avi", kWork, info);
    ASSERT_TRUE(error);
    EXPECT_FALSE(rig.model->is_playing()) << "paused all the same";
    EXPECT_TRUE(rig.model->has_video()) << "the old file stays";
    EXPECT_EQ(rig.model->total_frames(), 300);
}

TEST(VideoLoad, RemovalLeavesNoFrame) {
    Rig rig;
    rig.load();
    rig.model->remove();
    EXPECT_FALSE(rig.model->has_video());
    EXPECT_FALSE(rig.model->last_video_frame());
    EXPECT_TRUE(rig.model->get_adjusted_frame().empty());
    EXPECT_TRUE(rig.tick().frame.empty());
    EXPECT_EQ(rig.model->total_frames(), 0);
}

TEST(VideoLoad, ARealClipThroughOpenCv) {
    const auto path = std::filesystem::temp_directory_path() / "lumivane_video_model_clip.avi";
    {
        // The writer lives in its own block because its destructor completes the file, which has
        // to happen before the load.
        cv::VideoWriter w(path.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                          cv::Size(64, 48));
        ASSERT_TRUE(w.isOpened());
        for (int i = 0; i < 30; ++i)
            w.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i * 8, 0, 0)));
    }
    VideoModel model;
    LoadInfo info;
    ASSERT_FALSE(model.load(path.string(), {32, 24}, info));
    EXPECT_EQ(info.total_frames, 30);
    EXPECT_DOUBLE_EQ(info.fps, 25.0);
    EXPECT_EQ(model.last_video_frame()->size(), cv::Size(32, 24));
    EXPECT_TRUE(model.load("/nonexistent/clip.mp4", {32, 24}, info));
    std::filesystem::remove(path);
}

// One row of the step table: `shown` is both the index step_frame returns and the frame seen
// afterwards.
struct StepCase {
    const char* name;
    double slider;
    int delta;
    int shown; // -1: nothing changes
    int seek_short_by = 0;
    bool seek_back_sticks = false;
};

// Indices run from 0 to 299, so slider 300 stands one past the last frame. From 1, a step of -2
// aims at -1 and is limited to 0; from 0 the limited target is where the slider already is, so
// nothing happens. A seek to 120 landing 30 short reaches 90 and reads on to 120, while a seek to
// 80 landing 60 short stays at 20.
TEST(StepFrame, StepTableOnA300FrameClip) {
    const StepCase cases[] = {
        {"+1 on the last index", 299, 1, -1},
        {"+1 past the end", 300, 1, -1},
        {"-2 from the end", 300, -2, 298},
        {"-2 from 1 is limited to 0", 1, -2, 0},
        {"back from 0", 0, -2, -1},
        {"+20", 100, 20, 120},
        {"-20", 100, -20, 80},
        {"a seek landing short catches up", 100, 20, 120, 30},
        {"a shortfall of 60 is accepted", 100, -20, 20, 60},
        {"a seek that does not go back falls back to current - 2", 100, -20, 98, 0, true},
    };
    for (const auto& c : cases) {
        FakeVideo v;
        v.seek_short_by = c.seek_short_by;
        // The load's own seek back to the start takes the first.
        v.sticky_back_seeks = c.seek_back_sticks ? 2 : 0;
        Rig rig(v);
        rig.load();
        // The reader stands where playback to `slider` would leave it.
        rig.model->scrub(c.slider - 1, kWork);
        // The scrub has to end before the step, so that the row tests a plain step and not one
        // taken with the slider held.
        rig.model->scrub_end();
        const auto before = rig.shown();
        const auto r = rig.model->step_frame(c.delta, c.slider, kWork);
        if (c.shown < 0) {
            EXPECT_FALSE(r) << c.name;
            EXPECT_EQ(rig.shown(), before) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, c.shown) << c.name;
            EXPECT_EQ(rig.shown(), c.shown) << c.name;
        }
    }
}

TEST(StepFrame, NextStepsFollowTheShownFrame) {
    // The load leaves the reader at 0 with frame 0 already shown, so the first +1 reads frame 0
    // again and only the second moves the picture.
    Rig rig;
    rig.load();
    auto r = rig.model->step_frame(1, 0, kWork);
    ASSERT_TRUE(r);
    EXPECT_EQ(rig.shown(), 0) << "the first +1 reads the frame at the position";
    r = rig.model->step_frame(1, *r, kWork);
    EXPECT_EQ(rig.shown(), 1);
}

TEST(StepFrame, WhilePlayingTheClockGoesOnFromTheSteppedFrame) {
    Rig rig;
    rig.load();
    rig.model->play();
    // These two seconds, 50 frames at 25 fps, must not count after the step, which sets the
    // clock's base to frame 120.
    rig.clock.advance(2.0);
    ASSERT_EQ(rig.model->step_frame(20, 100, kWork), 120);
    rig.clock.advance(0.2); // 5 frames at 25 fps
    rig.tick();
    EXPECT_EQ(rig.shown(), 124) << "due frame 125, the one shown is 124";
}

TEST(VideoClock, TwentyFiveFramesASecondAtThirtyTicks) {
    Rig rig;
    rig.load();
    rig.model->play();
    // The half tick keeps rounding from deciding which frame is due. The last tick falls at
    // 30.5/30 s, or 25.4 frames: 25 are due and the newest shown is 24. Frames 0 to 24 over 30
    // ticks leave 5 repeats.
    rig.clock.advance(0.5 / 30.0); // ticks between frame boundaries
    std::vector<int> shown;
    int repeats = 0, last = -1;
    for (int t = 1; t <= 30; ++t) {
        rig.clock.advance(1.0 / 30.0);
        rig.tick();
        shown.push_back(rig.shown());
        if (shown.back() == last)
            ++repeats;
        last = shown.back();
    }
    EXPECT_EQ(shown.back(), 24);
    EXPECT_EQ(repeats, 5) << "one tick in six reads nothing";
}

TEST(VideoClock, AStallDecodesTheMissedFramesAndShowsTheLast) {
    FakeVideo v;
    v.fps = 30.0;
    Rig rig(v);
    rig.load();
    rig.model->play();
    // At 1.5 frames one is due and frame 0 is shown. The half second makes it 16.5, so 16 are due
    // and 15 more reads end on frame 15.
    rig.clock.advance(1.5 / 30.0); // between frame boundaries
    rig.tick();
    const int reads = *v.reads;
    rig.clock.advance(0.5);
    rig.tick();
    EXPECT_EQ(*v.reads - reads, 15);
    EXPECT_EQ(rig.shown(), 15);
}

// 100 s at 30 fps makes 3000 frames due, far above the catch-up limit of 60, so the model seeks
// near the target and reads once, giving frame 2999.
TEST(VideoClock, ALongStallSeeksInsteadOfDecodingEverything) {
    FakeVideo v;
    v.count = 100000;
    v.fps = 30.0;
    Rig rig(v);
    rig.load();
    rig.model->play();
    const int reads = *v.reads;
    rig.clock.advance(100.0);
    rig.tick();
    EXPECT_EQ(*v.reads - reads, 1);
    EXPECT_EQ(rig.shown(), 2999);
}

// The limit is twice the rate. Zero, negative and NaN rates count as 30 fps, and a product too
// large for int, such as 3e9, is held at the int maximum.
TEST(VideoClock, CatchUpIsTwoSecondsOfFramesWithinRange) {
    const int top = std::numeric_limits<int>::max();
    const struct {
        double fps;
        int frames;
    } cases[] = {{30.0, 60},   {0.0, 60},    {-5.0, 60},      {100.0, 200},
                 {1.5e9, top}, {1e300, top}, {INFINITY, top}, {NAN, 60}};
    for (const auto& c : cases)
        EXPECT_EQ(VideoModel::max_catch_up(c.fps), c.frames) << c.fps;
}

TEST(VideoClock, TheEndLoopsOrPauses) {
    FakeVideo v;
    v.count = 10;
    v.fps = 10.0;
    {
        Rig rig(v);
        rig.load();
        rig.model->play();
        // Ticks 1 to 10 show frames 0 to 9; the eleventh meets the end and restarts playback
        // without a new picture.
        for (int i = 0; i < 11; ++i) {
            rig.clock.advance(0.1);
            rig.tick();
        }
        EXPECT_TRUE(rig.model->is_playing());
        EXPECT_EQ(rig.shown(), 9) << "the end read shows nothing new";
        rig.clock.advance(0.1);
        rig.tick();
        EXPECT_EQ(rig.shown(), 0) << "frame 0 one frame period after the restart";
    }
    {
        Rig rig(v);
        // Set before the load, which must leave the switch as it is.
        rig.model->loop_enabled = false;
        rig.load();
        rig.model->play();
        // Thirteen ticks run past the end of the ten frames, so a pause notice repeated on later
        // ticks would show in the count.
        for (int i = 0; i < 13; ++i) {
            rig.clock.advance(0.1);
            rig.tick();
        }
        EXPECT_FALSE(rig.model->is_playing());
        EXPECT_EQ(rig.shown(), 9);
        EXPECT_EQ(std::count(rig.notices.begin(), rig.notices.end(), Notice::PausedAtEnd), 1);
    }
}

TEST(VideoClock, TheScrubFrameHasPriority) {
    Rig rig;
    rig.load();
    rig.model->play();
    rig.model->scrub_start();
    ASSERT_EQ(rig.model->scrub(200, kWork), 200);
    rig.clock.advance(1.0);
    rig.tick();
    EXPECT_EQ(rig.shown(), 200) << "the clock holds while the slider is held";
    EXPECT_FALSE(rig.model->scrub_position()) << "no slider updates while scrubbing";
    rig.model->scrub_end();
    // The scrub left the reader at 201, so the five frames due in 0.2 s are 201 to 205. The second
    // spent holding the slider adds nothing.
    rig.clock.advance(0.2);
    rig.tick();
    EXPECT_EQ(rig.shown(), 205) << "playback goes on from the scrubbed frame";
}

// Nothing is playing here: a paused video still gives its layer once both switches are on.
TEST(VideoClock, TheLayerNeedsBothSwitches) {
    Rig rig;
    rig.load();
    EXPECT_TRUE(rig.tick(true).frame.empty()) << "Video Overlay off";
    rig.model->is_video_enabled = true;
    EXPECT_TRUE(rig.tick(false).frame.empty()) << "the interact tab's switch off";
    const auto take = rig.tick(true);
    ASSERT_FALSE(take.frame.empty());
    // The layer has a pixel buffer of its own, so drawing into it cannot change the stored frame.
    EXPECT_NE(take.frame.data, rig.model->last_video_frame()->data);
}

} // namespace
} // namespace lumivane::video
