// Closing the picture sink while its writer is stuck on a file.
#include "platform/virtual_camera.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

using namespace lumivane;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Run in a child process that ends without the library teardown: the writer
// left behind is never joined, and the image codecs' statics must not be freed
// under it at the end of a test (the program itself ends the same way).
TEST(VirtualCameraSinkClose, AWriterStuckOnItsFileDoesNotHoldTheClose) {
    test::TempDir dir;
    // The first picture's file is a pipe with no reader: writing it blocks.
    const auto pipe = dir.path() / "frame_000001.png.part";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    enum Result { kOk = 0, kSlowClose = 10, kNoLine = 11, kNoPicture = 12, kNoPipe = 13 };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto cam = platform::open_sink_camera(dir.path().string(), 64, 36);
        cam->send(cv::Mat(36, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
        CaptureStdout();
        const auto t0 = std::chrono::steady_clock::now();
        cam->close();
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const bool said = GetCapturedStdout().find("left to finish on its own") != std::string::npos;
        cam.reset(); // the writer still runs on what it owns
        // Let the write through and read it to its end: the writer was alive.
        const int fd = ::open(pipe.c_str(), O_RDONLY);
        if (fd < 0)
            std::_Exit(kNoPipe);
        char buf[4096];
        long total = 0;
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            total += n;
        ::close(fd);
        std::_Exit(waited > 20.0 ? kSlowClose : !said ? kNoLine : total <= 0 ? kNoPicture : kOk);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kOk)
        << "10: the close waited for the writer; 11: no line said so; 12: the writer's picture "
           "never arrived; 13: the pipe could not be opened";
}

TEST(VirtualCameraSinkClose, QueuedPicturesAreWrittenBeforeTheClose) {
    test::TempDir dir;
    auto cam = platform::open_sink_camera(dir.path().string(), 64, 36);
    const cv::Mat frame(36, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    for (int i = 0; i < 91; ++i)
        cam->send(frame);
    CaptureStdout();
    cam->close();
    EXPECT_EQ(GetCapturedStdout().find("left to finish"), std::string::npos);
    int pictures = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        pictures += e.path().extension() == ".png";
    EXPECT_EQ(pictures, 4) << "frames 1, 31, 61 and 91";
}
