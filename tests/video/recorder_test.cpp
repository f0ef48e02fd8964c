// The recorder: file names, the writer failing to open, frames paced by the
// clock, and a real file read back.
#include "video/recorder.h"

#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace lumivane::video {
namespace {

namespace fs = std::filesystem;

// A folder for one test, removed with it. The name is taken from the running test, so it has to be
// created inside a test body, where current_test_info() is not null.
struct TempDir {
    TempDir() {
        path =
            fs::temp_directory_path() /
            ("lumivane_rec_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same seed and test name may have left, as stray
        // files would change which number is free.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken away write permission, and then the files inside could not be
        // deleted. The error_code forms keep the destructor from throwing.
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
    // The temporary stream closes at the end of the statement. Only the file's existence matters,
    // not that it is no real video.
    void touch(const std::string& name) const { std::ofstream(path / name) << "x"; }
    fs::path path;
};

TEST(RecordingName, BaseNameTable) {
    EXPECT_EQ(recording_base_name(""), "Orvanta_Rec");
    EXPECT_EQ(recording_base_name("   \t"), "Orvanta_Rec");
    EXPECT_EQ(recording_base_name("  my take  "), "my take");
    // No value means the name is refused. That covers both kinds of slash, a bare ".." and control
    // characters, while blanks at the ends are merely trimmed.
    EXPECT_EQ(recording_base_name("a/b"), std::nullopt);
    EXPECT_EQ(recording_base_name("../up"), std::nullopt);
    EXPECT_EQ(recording_base_name("/abs"), std::nullopt);
    EXPECT_EQ(recording_base_name("a\\b"), std::nullopt);
    EXPECT_EQ(recording_base_name(".."), std::nullopt);
    EXPECT_EQ(recording_base_name("tab\x01"), std::nullopt);
}

TEST(RecordingName, FirstFreeNumber) {
    TempDir d;
    EXPECT_EQ(next_recording_path(d.path, "take"), d.path / "take_001.mp4");
    d.touch("take_001.mp4");
    d.touch("take_003.mp4");
    // The first gap wins, not one past the highest: with 001 and 003 taken the answer is 002.
    EXPECT_EQ(next_recording_path(d.path, "take"), d.path / "take_002.mp4");
    for (int i = 1; i <= 999; ++i) {
        char n[8];
        std::snprintf(n, sizeof n, "%03d", i);
        d.touch(std::string("full_") + n + ".mp4");
    }
    // Three digits are a minimum width, so the number after 999 grows to four.
    EXPECT_EQ(next_recording_path(d.path, "full"), d.path / "full_1000.mp4");
    fs::create_directory(d.path / "dir_001.mp4"); // a folder counts as taken
    EXPECT_EQ(next_recording_path(d.path, "dir"), d.path / "dir_002.mp4");
    // An empty folder gives a plain relative name with no leading separator. This expects no
    // bare_001.mp4 in the working directory.
    EXPECT_EQ(next_recording_path("", "bare"), fs::path("bare_001.mp4"));
}

TEST(RecordingName, PathLabel) {
    const std::string forty(40, 'a');
    EXPECT_EQ(path_label_text(forty), forty);
    // At 41 characters the front is cut and the last 40 are kept behind the dots, so the end of
    // the path, with the file name, stays readable.
    EXPECT_EQ(path_label_text("b" + forty), "..." + forty);
}

// The recorder owns the writer, so the count is shared and outlives it. It is a plain int, which
// is why the tests read it only after stop() has returned.
class CountingWriter final : public FrameWriter {
public:
    explicit CountingWriter(bool opens, std::shared_ptr<int> count)
        : opens_(opens), count_(std::move(count)) {}
    bool is_opened() const override { return opens_; }
    void write(const cv::Mat&) override { ++*count_; }
    void release() override {}

private:
    bool opens_;
    std::shared_ptr<int> count_;
};

TEST(Recorder, AWriterThatDoesNotOpenRecordsNothing) {
    auto count = std::make_shared<int>(0);
    Recorder rec([&](const fs::path&, double, cv::Size) {
        return std::make_unique<CountingWriter>(false, count);
    });
    // A value from start() is an error; the tests that expect a recording to begin assert false
    // here.
    EXPECT_TRUE(rec.start("x.mp4", {8, 6}, 0.0));
    EXPECT_FALSE(rec.is_recording());
    rec.offer(cv::Mat(6, 8, CV_8UC3), 0.1);
    EXPECT_FALSE(rec.stop().was_recording);
    EXPECT_EQ(*count, 0);
}

TEST(Recorder, FramesFollowTheClockAtThirtyASecond) {
    auto count = std::make_shared<int>(0);
    Recorder rec([&](const fs::path&, double, cv::Size) {
        return std::make_unique<CountingWriter>(true, count);
    });
    ASSERT_FALSE(rec.start("x.mp4", {8, 6}, 10.0));
    const cv::Mat frame(6, 8, CV_8UC3, cv::Scalar::all(1));
    // One offer at the start, then 15 frames a second for a second: each
    // frame stands for two.
    rec.offer(frame, 10.0);
    // Each step of 1/15 s is worth two frames of 1/30 s, so the total is 1 + 15 * 2 = 31. The
    // extra microsecond keeps rounding from putting an offer just before its frame is due.
    for (int i = 1; i <= 15; ++i)
        rec.offer(frame, 10.0 + i / 15.0 + 1e-6);
    const auto stopped = rec.stop();
    EXPECT_TRUE(stopped.was_recording);
    EXPECT_EQ(stopped.frames, 31);
    EXPECT_EQ(*count, 31);
    EXPECT_FALSE(rec.is_recording());
    rec.offer(frame, 12.0); // after the stop: nothing
    EXPECT_EQ(*count, 31);
}

TEST(Recorder, AFolderThatCannotBeWrittenGivesAnError) {
    TempDir d;
    // The folder can be listed and entered, but no file can be created in it.
    fs::permissions(d.path, fs::perms::owner_read | fs::perms::owner_exec);
    // Root writes into a read-only folder all the same; /proc is read-only
    // for everyone, and a missing folder cannot be written either.
    const fs::path ro = std::ofstream(d.path / "probe").good() ? fs::path("/proc") : d.path;
    for (const fs::path& folder : {ro, d.path / "missing"}) {
        // Built without a factory, so the real video writer is the one that fails to open.
        Recorder rec;
        // The window says it in one line; no back end prints its own.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(rec.start(next_recording_path(folder, "take"), {64, 48}, 0.0)) << folder;
        // Also ends the capture, which must happen before the next round starts another, as only
        // one can be active.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << folder;
        EXPECT_FALSE(rec.is_recording());
        EXPECT_FALSE(rec.stop().was_recording);
    }
}

// Closing the file takes `release_ms`; the flags outlive the writer.
struct SlowFlags {
    std::atomic<bool> released{false};
    std::atomic<bool> destroyed{false};
};
// All the delay sits in release(), so the queue empties at once and only closing the file is slow.
class SlowWriter final : public FrameWriter {
public:
    SlowWriter(int release_ms, std::shared_ptr<SlowFlags> flags)
        : release_ms_(release_ms), flags_(std::move(flags)) {}
    ~SlowWriter() override { flags_->destroyed = true; }
    bool is_opened() const override { return true; }
    void write(const cv::Mat&) override {}
    void release() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(release_ms_));
        flags_->released = true;
    }

private:
    int release_ms_;
    std::shared_ptr<SlowFlags> flags_;
};

TEST(Recorder, AWriterSlowerThanTheWaitIsReportedAsFinishingAndJoined) {
    auto flags = std::make_shared<SlowFlags>();
    // Held by pointer so that the test can destroy the recorder midway and look at the flags
    // afterwards.
    auto rec = std::make_unique<Recorder>([&](const fs::path&, double, cv::Size) {
        return std::make_unique<SlowWriter>(300, flags);
    });
    ASSERT_FALSE(rec->start("slow.mp4", {8, 6}, 0.0));
    rec->offer(cv::Mat(6, 8, CV_8UC3, cv::Scalar::all(1)), 0.0);
    // Waits 20 ms for a release that takes 300 ms, so stop() gives up first and reports the
    // recording as finishing.
    const auto stopped = rec->stop(0.02);
    EXPECT_TRUE(stopped.was_recording);
    EXPECT_TRUE(stopped.finishing);
    EXPECT_FALSE(rec->is_recording());
    const std::string line = stopped_console_line(stopped);
    EXPECT_NE(line.find("still finishing slow.mp4"), std::string::npos) << line;
    EXPECT_EQ(line.find("nothing was written"), std::string::npos) << line;
    EXPECT_FALSE(flags->released);
    // The recorder does not leave the writer running behind it.
    rec.reset();
    // Destroying the recorder has to block until release() has ended; a detached thread would
    // leave this flag false.
    EXPECT_TRUE(flags->released);
    EXPECT_TRUE(flags->destroyed);
}

// Closing hands back at once; the ticket sees every queued frame written.
TEST(Recorder, CloseReturnsAtOnceAndTheTicketWaitsForTheQueue) {
    struct SlowWrites final : FrameWriter {
        std::shared_ptr<std::atomic<int>> writes;
        bool is_opened() const override { return true; }
        void write(const cv::Mat&) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ++*writes;
        }
        void release() override {}
    };
    auto writes = std::make_shared<std::atomic<int>>(0);
    Recorder rec([writes](const fs::path&, double, cv::Size) {
        auto w = std::make_unique<SlowWrites>();
        w->writes = writes;
        return w;
    });
    ASSERT_FALSE(rec.start("queued.mp4", {8, 6}, 0.0));
    // Every offer carries time 0.0, and each is still written once, so a clock that stands still
    // drops no frame. At 10 ms a write the queue holds about 600 ms of work.
    for (int i = 0; i < 60; ++i)
        rec.offer(cv::Mat(6, 8, CV_8UC3, cv::Scalar::all(i)), 0.0);
    const auto t0 = std::chrono::steady_clock::now();
    const auto closing = rec.close();
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(closing);
    EXPECT_LT(took, std::chrono::milliseconds(100)); // loose: it must not wait for 60 writes
    EXPECT_FALSE(rec.is_recording());
    // The recording was already handed over to the first ticket, so a second close has none to
    // give.
    EXPECT_FALSE(rec.close());
    // Frames offered after the close are not taken.
    rec.offer(cv::Mat(6, 8, CV_8UC3), 0.0);
    const auto stopped = Recorder::wait_closed(closing, 10.0);
    EXPECT_TRUE(stopped.was_recording);
    EXPECT_FALSE(stopped.finishing);
    // Would be 61 if the frame offered after close() had been taken.
    EXPECT_EQ(stopped.frames, 60);
    EXPECT_EQ(writes->load(), 60);
    EXPECT_EQ(stopped.path, "queued.mp4");
    // A new recording may start while nothing else is running.
    EXPECT_FALSE(rec.start("next.mp4", {8, 6}, 0.0));
    // No frame was offered this time: was_recording tells that a recording was on, not that it
    // holds frames.
    EXPECT_TRUE(rec.stop().was_recording);
}

TEST(Recorder, TheFileReadsBackWithItsFramesAndSize) {
    TempDir d;
    Recorder rec;
    const fs::path path = next_recording_path(d.path, "take");
    ASSERT_FALSE(rec.start(path, {64, 48}, 0.0));
    // One offer per 1/30 s makes each stand for a single frame. Mat takes rows first and Size
    // takes width first, so 48 by 64 here matches {64, 48} above.
    for (int i = 0; i < 30; ++i)
        rec.offer(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i * 8, 100, 50)), i / 30.0 + 1e-6);
    const auto stopped = rec.stop();
    EXPECT_EQ(stopped.frames, 30);
    // The file is opened only after stop() has closed it, and the back end is named so that OpenCV
    // does not choose another.
    cv::VideoCapture cap(path.string(), cv::CAP_FFMPEG);
    ASSERT_TRUE(cap.isOpened());
    EXPECT_EQ(static_cast<int>(cap.get(cv::CAP_PROP_FRAME_COUNT)), 30);
    EXPECT_EQ(static_cast<int>(cap.get(cv::CAP_PROP_FRAME_WIDTH)), 64);
    EXPECT_EQ(static_cast<int>(cap.get(cv::CAP_PROP_FRAME_HEIGHT)), 48);
}

} // namespace
} // namespace lumivane::video
