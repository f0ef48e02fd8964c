// The main thread seeks, steps and scrubs while the render thread plays: the
// file's uses never overlap, and every frame the render thread takes is whole.
#include "video/fake_reader.h"
#include "video/video_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace lumivane::video {
namespace {

TEST(VideoThreads, MainThreadSeeksWhileTheRenderThreadReads) {
    test::FakeVideo v;
    v.count = 500;
    v.fps = 200.0;
    const cv::Size work(8, 6);
    std::atomic<int> notices{0};
    // Each file counts its own uses: the new file is read while the old one
    // may still be (two files, no shared reader).
    test::FakeVideo v2 = v;
    v2.in_use = std::make_shared<std::atomic<int>>(0);
    v2.overlapped = std::make_shared<std::atomic<bool>>(false);
    VideoModel model([&](Notice) { ++notices; }, common::SystemClock::instance(),
                     [&](const std::string& name) {
                         return std::make_unique<test::FakeReader>(name == "clip2" ? v2 : v);
                     });
    LoadInfo info;
    ASSERT_FALSE(model.load("clip", work, info));
    model.is_video_enabled = true;
    model.play();

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread render([&] {
        while (!stop) {
            const auto take = model.advance(common::SystemClock::instance().now(), work, true);
            if (!take.frame.empty()) {
                EXPECT_EQ(take.frame.size(), work);
                const int i = test::frame_index(take.frame);
                EXPECT_TRUE(i >= 0 && i < 500) << i;
                ++frames;
            }
        }
    });
    auto& clock = common::SystemClock::instance();
    const double until = clock.now() + 0.3;
    for (int i = 0; (i < 400 || frames < 50 || clock.now() < until) && i < 200000; ++i) {
        switch (i % 6) {
        case 0:
            model.step_frame(-20, 250, work);
            break;
        case 1:
            model.step_frame(1, 100, work);
            break;
        case 2:
            model.scrub_start();
            model.scrub(i % 500, work);
            break;
        case 3:
            model.scrub_end();
            break;
        case 4:
            model.vid_balance = i % 50;
            model.vid_contrast = 1.0 + (i % 3) * 0.1;
            break;
        case 5:
            model.scrub_position();
            if (!model.is_playing())
                model.play();
            break;
        }
        if (i == 200) {
            ASSERT_FALSE(model.load("clip2", work, info)); // replaced under the render thread
            model.play();
        }
    }
    stop = true;
    render.join();
    EXPECT_FALSE(*v.overlapped);
    EXPECT_FALSE(*v2.overlapped);
    EXPECT_GT(frames.load(), 0);
}

// A reader that can hold the render thread inside a read.
class HeldReader final : public VideoReader {
public:
    // Frame i of the file reads as frame i + offset.
    HeldReader(test::FakeVideo v, int offset, std::shared_future<void> release,
               std::promise<void>* entered)
        : inner_(std::move(v)), offset_(offset), release_(std::move(release)), entered_(entered) {
        inner_.seek(offset_);
    }
    bool is_opened() const override { return inner_.is_opened(); }
    bool read(cv::Mat& frame) override {
        if (entered_ && position() > 0) {
            std::exchange(entered_, nullptr)->set_value();
            release_.wait();
        }
        return inner_.read(frame);
    }
    double position() const override { return inner_.position() - offset_; }
    void seek(double f) override { inner_.seek(f + offset_); }
    double frame_count() const override { return inner_.frame_count(); }
    double fps() const override {
        if (on_fps)
            on_fps();
        return inner_.fps();
    }
    void release() override {}
    std::function<void()> on_fps;

private:
    test::FakeReader inner_;
    int offset_;
    std::shared_future<void> release_;
    std::promise<void>* entered_;
};

// A file loaded while the render thread is inside a read of the old one
// shows the new file's first frame, not the old file's frame that read ends with.
TEST(VideoThreads, ALoadDuringAPlaybackReadShowsTheNewFile) {
    const cv::Size work(8, 6);
    std::promise<void> entered, release;
    const std::shared_future<void> released = release.get_future().share();
    test::FakeVideo old_clip, new_clip;
    old_clip.count = 400;
    common::FakeClock clock;
    int opened = 0;
    std::thread releaser;
    VideoModel model({}, clock, [&](const std::string&) -> std::unique_ptr<VideoReader> {
        if (opened++ == 0) // frames 300 and up: the old file
            return std::make_unique<HeldReader>(old_clip, 300, released, &entered);
        auto r = std::make_unique<HeldReader>(new_clip, 0, released, nullptr);
        // The new file has been read and measured: the held read ends a
        // while later, as the load goes on to show the new file.
        r->on_fps = [&] {
            releaser = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                release.set_value();
            });
        };
        return r;
    });
    LoadInfo info;
    ASSERT_FALSE(model.load("old", work, info));
    model.play();
    clock.advance(1.0);
    std::thread render([&] { model.advance(clock.now(), work, true); });
    entered.get_future().wait();
    ASSERT_FALSE(model.load("new", work, info));
    render.join();
    releaser.join();
    ASSERT_TRUE(model.last_video_frame());
    EXPECT_EQ(test::frame_index(*model.last_video_frame()), 0);
}

// The old file's playback read that ends in its end of file after a new file
// was loaded: the new file keeps playing from its own start.
TEST(VideoThreads, AnOldFileEndingAfterANewLoadLeavesTheNewOnePlaying) {
    const cv::Size work(8, 6);
    std::promise<void> entered, release;
    const std::shared_future<void> released = release.get_future().share();
    test::FakeVideo one_frame;
    one_frame.count = 1;
    common::FakeClock clock;
    int opened = 0;
    VideoModel model({}, clock, [&](const std::string&) -> std::unique_ptr<VideoReader> {
        if (opened++ == 0)
            return std::make_unique<HeldReader>(one_frame, 0, released, &entered);
        return std::make_unique<test::FakeReader>(test::FakeVideo{});
    });
    LoadInfo info;
    ASSERT_FALSE(model.load("old", work, info));
    model.loop_enabled = false;
    model.play();
    clock.advance(1.0);
    model.advance(clock.now(), work, true); // the worker's reads reach the held one
    entered.get_future().wait();
    ASSERT_FALSE(model.load("new", work, info));
    model.play();
    release.set_value(); // the old file's read now ends at its end
    ASSERT_TRUE(model.wait_for_worker(5.0));
    EXPECT_TRUE(model.is_playing()) << "the old file's end stopped the new one";
    clock.advance(0.2);
    model.advance(clock.now(), work, true);
    ASSERT_TRUE(model.wait_for_worker(5.0));
    ASSERT_TRUE(model.last_video_frame());
    EXPECT_EQ(test::frame_index(*model.last_video_frame()), 4) << "0.2 s at 25 frames a second";
}

// A reader whose seeks wait for the test, as a long seek of a large file does.
class SlowSeekReader final : public VideoReader {
public:
    SlowSeekReader(test::FakeVideo v, std::shared_future<void> release)
        : inner_(std::move(v)), release_(std::move(release)) {}
    ~SlowSeekReader() override {
        if (destroyed)
            *destroyed = true;
    }
    std::shared_ptr<std::atomic<bool>> destroyed;
    bool is_opened() const override { return inner_.is_opened(); }
    bool read(cv::Mat& frame) override { return inner_.read(frame); }
    double position() const override { return inner_.position(); }
    void seek(double f) override {
        if (hold) {
            ++held;
            release_.wait();
        }
        inner_.seek(f);
    }
    double frame_count() const override { return inner_.frame_count(); }
    double fps() const override { return inner_.fps(); }
    void release() override {}
    std::atomic<bool> hold{false};
    std::atomic<int> held{0};

private:
    test::FakeReader inner_;
    std::shared_future<void> release_;
};

// A scrub's seek under way holds the file, not the render thread: playing,
// paused or hidden, a tick returns at once with the newest frame there is.
TEST(VideoThreads, ATickNeverWaitsForASeek) {
    const cv::Size work(8, 6);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    SlowSeekReader* reader = nullptr;
    common::FakeClock clock;
    VideoModel model({}, clock, [&](const std::string&) {
        auto r = std::make_unique<SlowSeekReader>(test::FakeVideo{}, released);
        reader = r.get();
        return r;
    });
    LoadInfo info;
    ASSERT_FALSE(model.load("clip", work, info));
    model.is_video_enabled = true;
    model.play();
    reader->hold = true;
    auto scrub = std::async(std::launch::async, [&] {
        model.scrub_start();
        return model.scrub(200, work);
    });
    while (reader->held.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    for (bool playing : {true, false}) {
        if (!playing)
            model.pause();
        for (bool shown : {true, false}) {
            clock.advance(0.5);
            auto tick = std::async(std::launch::async,
                                   [&] { return model.advance(clock.now(), work, shown); });
            const bool returned =
                tick.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
            EXPECT_TRUE(returned) << "playing " << playing << ", shown " << shown;
            if (!returned) {
                release.set_value();
                tick.wait();
                scrub.wait();
                return;
            }
            EXPECT_EQ(tick.get().frame.empty(), !shown);
        }
    }
    release.set_value();
    EXPECT_EQ(scrub.get(), 200);
}

// The window's scrub, jump and release go to the player's worker in order:
// the main thread never waits for a seek, not even to ask for the position.
TEST(VideoThreads, TheWindowsSeeksNeverWaitForTheFile) {
    const cv::Size work(8, 6);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    SlowSeekReader* reader = nullptr;
    common::FakeClock clock;
    VideoModel model({}, clock, [&](const std::string&) {
        auto r = std::make_unique<SlowSeekReader>(test::FakeVideo{}, released);
        reader = r.get();
        return r;
    });
    LoadInfo info;
    ASSERT_FALSE(model.load("clip", work, info));
    reader->hold = true;
    auto asks = std::async(std::launch::async, [&] {
        model.scrub_start();
        const auto first = model.request_seek(VideoModel::Seek::Scrub, 100, work);
        while (reader->held.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // These while the first seek is held: the later scrub replaces the middle one.
        model.request_seek(VideoModel::Seek::Scrub, 150, work);
        model.request_seek(VideoModel::Seek::Scrub, 200, work);
        model.scrub_position();
        model.request_scrub_end();
        return first;
    });
    const bool returned = asks.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    reader->hold = false;
    release.set_value();
    ASSERT_TRUE(returned) << "the main thread waited for a seek";
    EXPECT_EQ(asks.get(), 100);
    ASSERT_TRUE(model.wait_for_worker(5.0));
    EXPECT_EQ(reader->held.load(), 1);
    EXPECT_FALSE(model.instant_scrub_frame()) << "the release came after the scrubs";
    EXPECT_FALSE(model.is_scrubbing());
    EXPECT_EQ(model.scrub_position(), 201);

    // A jump shows its frame at once, without a scrub frame left behind.
    model.request_seek(VideoModel::Seek::Jump, 40, work);
    ASSERT_TRUE(model.wait_for_worker(5.0));
    EXPECT_EQ(test::frame_index(*model.last_video_frame()), 40);
    EXPECT_FALSE(model.instant_scrub_frame());
}

// Runs `fn` on a thread standing in for the main thread; false when it did
// not return within three seconds (it is then waited for after `release`).
bool returns_at_once(const std::function<void()>& fn, std::promise<void>* release = nullptr) {
    auto f = std::async(std::launch::async, fn);
    const bool ok = f.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    if (!ok && release)
        release->set_value();
    f.wait();
    return ok;
}

// While the worker is inside a long read of the file, a step is only asked
// for, and a play, a load and a removal take what the last use left: none of
// them waits for the read. The read's frame, of a file no longer shown, is
// dropped when it ends.
TEST(VideoThreads, StepsPlayLoadsAndRemovalNeverWaitForARead) {
    const cv::Size work(8, 6);
    common::FakeClock clock;
    struct Held {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        SlowSeekReader* reader = nullptr;
    };
    auto held = std::make_shared<Held>();
    VideoModel model({}, clock, [&](const std::string& name) -> std::unique_ptr<VideoReader> {
        if (name == "plain")
            return std::make_unique<test::FakeReader>(test::FakeVideo{});
        auto r = std::make_unique<SlowSeekReader>(test::FakeVideo{}, held->released);
        held->reader = r.get();
        return r;
    });
    LoadInfo info;
    auto hold_a_seek = [&] {
        held = std::make_shared<Held>();
        ASSERT_FALSE(model.load("held", work, info));
        held->reader->hold = true;
        model.request_seek(VideoModel::Seek::Jump, 200, work);
        while (held->reader->held.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    // A step asked for behind the held seek: the index aimed at now, the
    // frame shown once the worker gets to it.
    hold_a_seek();
    std::promise<std::optional<int>> stepped;
    std::optional<int> aimed;
    EXPECT_TRUE(returns_at_once(
        [&] {
            aimed = model.request_step(
                -20, 250, work, [&](std::optional<int> idx) { stepped.set_value(idx); });
            model.play();
            model.pause();
        },
        &held->release));
    EXPECT_EQ(aimed, 230);
    held->reader->hold = false;
    held->release.set_value();
    auto shown = stepped.get_future();
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(shown.get(), 230);
    ASSERT_TRUE(model.wait_for_worker(5.0));
    EXPECT_EQ(test::frame_index(*model.last_video_frame()), 230);
    // No file, or a step to where the slider is: nothing is asked.
    EXPECT_EQ(model.request_step(-2, 0, work), std::nullopt);

    // A load while the seek is held shows the new file's first frame.
    hold_a_seek();
    EXPECT_TRUE(returns_at_once([&] { ASSERT_FALSE(model.load("plain", work, info)); },
                                &held->release));
    held->release.set_value();
    ASSERT_TRUE(model.wait_for_worker(5.0));
    ASSERT_TRUE(model.last_video_frame());
    EXPECT_EQ(test::frame_index(*model.last_video_frame()), 0) << "not the old file's 200";
    EXPECT_EQ(model.scrub_position(), 0);

    // A removal while the seek is held leaves no frame behind.
    hold_a_seek();
    EXPECT_TRUE(returns_at_once([&] { model.remove(); }, &held->release));
    held->release.set_value();
    ASSERT_TRUE(model.wait_for_worker(5.0));
    EXPECT_FALSE(model.last_video_frame());
    EXPECT_FALSE(model.has_video());
    EXPECT_EQ(model.request_step(1, 0, work), std::nullopt);
}

// A worker stuck in a read at the end is waited for a bounded time, then left
// to end on its own; it keeps the file and the state it uses until it does.
TEST(VideoThreads, AWorkerStuckInAReadIsLeftBehindAtTheEnd) {
    const cv::Size work(8, 6);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    SlowSeekReader* reader = nullptr;
    auto model = std::make_unique<VideoModel>(
        VideoModel::Notify{}, common::SystemClock::instance(),
        [&](const std::string&) {
            auto r = std::make_unique<SlowSeekReader>(test::FakeVideo{}, released);
            r->destroyed = destroyed;
            reader = r.get();
            return r;
        });
    LoadInfo info;
    ASSERT_FALSE(model->load("clip", work, info));
    reader->hold = true;
    model->request_seek(VideoModel::Seek::Jump, 100, work);
    model->request_step(1, 100, work); // still queued at the end: never run
    while (reader->held.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    model.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(out.find("left to finish on its own"), std::string::npos) << out;
    EXPECT_FALSE(*destroyed) << "the file stays while its read runs";
    release.set_value(); // the read ends: the worker lets go of everything
    for (int i = 0; i < 500 && !*destroyed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(*destroyed);
}

} // namespace
} // namespace lumivane::video
