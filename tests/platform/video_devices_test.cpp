#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/opencv_capture.h"
#include "platform/standin_capture.h"
#include "platform/video_devices.h"
#include "test_support.h"

namespace lumivane::platform {
namespace {

void node(const std::filesystem::path& sysfs, const std::string& dir, const std::string& name) {
    std::filesystem::create_directories(sysfs / dir);
    std::ofstream(sysfs / dir / "name") << name << "\n";
}

TEST(VideoDevices, SysfsNodesByIndexWithTheirNames) {
    lumivane::test::TempDir tmp;
    const auto sysfs = tmp.path() / "video4linux";
    node(sysfs, "video10", "Dummy video device (0x0000)");
    node(sysfs, "video0", "Integrated Camera: Integrated C");
    node(sysfs, "video2", "USB Camera");
    node(sysfs, "v4l-subdev0", "sensor");
    node(sysfs, "videoX", "junk");
    // The device nodes are absent here, so the sysfs names stand.
    auto devices = list_v4l2_devices(sysfs.string(), (tmp.path() / "dev").string());
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].index, 0);
    EXPECT_EQ(devices[0].name, "Integrated Camera: Integrated C");
    EXPECT_EQ(devices[1].index, 2);
    EXPECT_EQ(devices[2].index, 10);
    EXPECT_EQ(devices[2].path, (tmp.path() / "dev" / "video10").string());

    EXPECT_TRUE(list_v4l2_devices((tmp.path() / "none").string(), "/dev").empty())
        << "a machine without V4L2 has no cameras";
}

TEST(VideoDevices, StandInReplacesTheListOnlyForAReadableFile) {
    lumivane::test::TempDir tmp;
    const auto clip = tmp.path() / "demo clip.avi";
    std::ofstream(clip) << "x";
    setenv(kCameraSourceEnv, clip.c_str(), 1);
    auto devices = list_video_devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "demo clip.avi");
    EXPECT_EQ(devices[0].index, kStandInCameraIndex);

    setenv(kCameraSourceEnv, (tmp.path() / "missing.avi").c_str(), 1);
    EXPECT_EQ(stand_in_camera_file(), "");
    setenv(kCameraSourceEnv, tmp.path().c_str(), 1);
    EXPECT_EQ(stand_in_camera_file(), "") << "a folder is not a video file";
    unsetenv(kCameraSourceEnv);
}

TEST(VideoDevices, AStandInFileThatCannotBePlayedIsTheCameraThatFailsAndSaysWhy) {
    lumivane::test::TempDir tmp;
    const auto text = tmp.path() / "notes.txt";
    std::ofstream(text) << "not a video";
    struct Case {
        std::filesystem::path file;
        const char* why;
    } cases[] = {
        {tmp.path() / "missing.avi", "no such file"},
        {tmp.path(), "not a file"},
        {text, "not a video this program can play"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        setenv(kCameraSourceEnv, c.file.c_str(), 1);
        const auto devices = list_video_devices();
        ASSERT_EQ(devices.size(), 1u) << "never the machine's own cameras instead";
        EXPECT_EQ(devices[0].index, kStandInCameraIndex);
        EXPECT_EQ(devices[0].path, c.file.string());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto device = system_capture_source()->open(kStandInCameraIndex, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(device->isOpened());
        const std::string line =
            "Stand-in camera: cannot play '" + c.file.string() + "' (" + c.why + ").";
        EXPECT_EQ(stand_in_failure_line(c.file.string()), line);
        EXPECT_EQ(out, line + "\n");
    }
    unsetenv(kCameraSourceEnv);
}

TEST(V4l2Exposure, LogSecondsToHundredMicroseconds) {
    struct Case {
        double log2_s;
        double units;
    } cases[] = {{0, 10000}, {-1, 5000}, {-5, 313}, {-13, 1}, {-20, 1}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(exposure_to_v4l2_units(c.log2_s), c.units) << c.log2_s;
    }
    EXPECT_NEAR(exposure_from_v4l2_units(exposure_to_v4l2_units(-6)), -6, 0.01);
    EXPECT_DOUBLE_EQ(exposure_from_v4l2_units(0), 0);
}

} // namespace
} // namespace lumivane::platform
