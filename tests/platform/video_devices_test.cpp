/*
 * Checks how cameras are listed and how exposure values are converted, without needing camera
 * hardware. Device lists come from a made-up sysfs tree in a temporary folder, or are replaced by
 * video files named in the environment variable behind kCameraSourceEnv; a fixture plays the
 * driver's format enumeration. That variable belongs to the whole process, so the tests that set
 * it unset it again. Tests that need the sample clips skip themselves when those are not
 * installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <linux/videodev2.h>

#include "platform/opencv_capture.h"
#include "platform/standin_capture.h"
#include "platform/v4l2_properties.h"
#include "platform/video_devices.h"
#include "test_support.h"

namespace lumivane::platform {
namespace {

// create_directories also makes the missing sysfs root, so the first call needs no setup. The text
// ends in a newline that the expected names lack, so the listing has to strip it.
void node(const std::filesystem::path& sysfs, const std::string& dir, const std::string& name) {
    std::filesystem::create_directories(sysfs / dir);
    std::ofstream(sysfs / dir / "name") << name << "\n";
}

TEST(VideoDevices, SysfsNodesByIndexWithTheirNames) {
    lumivane::test::TempDir tmp;
    const auto sysfs = tmp.path() / "video4linux";
    // Out of order on purpose: sorted as text, video10 would come before video2, so the expected
    // order 0, 2, 10 shows a numeric sort.
    node(sysfs, "video10", "Dummy video device (0x0000)");
    node(sysfs, "video0", "Integrated Camera: Integrated C");
    node(sysfs, "video2", "USB Camera");
    // Neither this entry nor the next is "video" followed by a number, so both must be left out
    // and three of the five remain.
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
    // The temporary stream dies at the end of the statement, which closes the file before it is
    // listed. One byte will do, as the listing does not need a playable clip.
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
        // Standard output is compared in full below, so one extra line printed by open() fails the
        // case. Standard error is taken back and dropped, so log output there does not matter.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto device = system_capture_source()->open(kStandInCameraIndex, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // A file that cannot be played still yields a device object; the failure shows as
        // isOpened() being false, not as a null pointer or an exception.
        EXPECT_FALSE(device->isOpened());
        const std::string line =
            "Stand-in camera: cannot play '" + c.file.string() + "' (" + c.why + ").";
        EXPECT_EQ(stand_in_failure_line(c.file.string()), line);
        EXPECT_EQ(out, line + "\n");
    }
    unsetenv(kCameraSourceEnv);
}

// An enumeration as a driver might report it.
class FixtureEnumeration final : public V4l2Enumeration {
public:
    // The flag marks a compressed format: with it MJPG is listed as vcodec=, without it the other
    // two are listed as pixel_format=.
    std::vector<V4l2PixelFormat> formats() override {
        return {{v4l2_fourcc('M', 'J', 'P', 'G'), true},
                {v4l2_fourcc('Y', 'U', 'Y', 'V'), false},
                {v4l2_fourcc('N', 'V', '1', '2'), false}};
    }
    std::vector<V4l2FrameSize> sizes(std::uint32_t fourcc) override {
        if (fourcc == v4l2_fourcc('M', 'J', 'P', 'G'))
            return {{true, 1920, 1080, 1920, 1080}, {true, 1280, 720, 1280, 720}};
        if (fourcc == v4l2_fourcc('Y', 'U', 'Y', 'V'))
            return {{true, 640, 480, 640, 480}};
        // NV12 takes the stepped form: widths 640, 656 up to 1920 and heights 480, 488 up to 1080.
        // A height of 900 is off that grid, since (900 - 480) / 8 = 52.5, so the listing has 480 +
        // 52 * 8 = 896 beside the width 1600.
        V4l2FrameSize range;
        range.discrete = false;
        range.min_w = 640;
        range.min_h = 480;
        range.max_w = 1920;
        range.max_h = 1080;
        range.step_w = 16;
        range.step_h = 8;
        return {range};
    }
    V4l2FrameRates rates(std::uint32_t fourcc, int w, int) override {
        V4l2FrameRates r;
        if (fourcc == v4l2_fourcc('N', 'V', '1', '2')) {
            r.discrete = false;
            r.min_fps = 5;
            r.max_fps = 30;
            return r;
        }
        // The rates hang on the width alone, which tells the two MJPG sizes apart. 30000 / 1001 is
        // 29.97003 and must be printed as 29.97.
        r.fps = w == 1280 ? std::vector<double>{60, 30000.0 / 1001} : std::vector<double>{30, 5};
        return r;
    }
};

TEST(VideoDevices, TheEnumerationBecomesOneListingLinePerSizeAndRate) {
    FixtureEnumeration device;
    // Whole vectors are compared, so the order counts too: by format, then size, then rate, each
    // as the device reports them.
    const std::vector<std::string> lines = format_listing(device);
    const std::vector<std::string> expected = {
        "vcodec=mjpeg  min s=1920x1080 fps=30 max s=1920x1080 fps=30",
        "vcodec=mjpeg  min s=1920x1080 fps=5 max s=1920x1080 fps=5",
        "vcodec=mjpeg  min s=1280x720 fps=60 max s=1280x720 fps=60",
        "vcodec=mjpeg  min s=1280x720 fps=29.97 max s=1280x720 fps=29.97",
        "pixel_format=yuyv422  min s=640x480 fps=30 max s=640x480 fps=30",
        "pixel_format=yuyv422  min s=640x480 fps=5 max s=640x480 fps=5",
        // A range: its largest size and the common sizes on its steps, at its
        // fastest rate (30 is that rate, so it is not listed twice).
        "pixel_format=nv12  min s=1920x1080 fps=30 max s=1920x1080 fps=30",
        "pixel_format=nv12  min s=1600x896 fps=30 max s=1600x896 fps=30",
        "pixel_format=nv12  min s=1280x720 fps=30 max s=1280x720 fps=30",
        "pixel_format=nv12  min s=1024x768 fps=30 max s=1024x768 fps=30",
        "pixel_format=nv12  min s=800x600 fps=30 max s=800x600 fps=30",
        "pixel_format=nv12  min s=640x480 fps=30 max s=640x480 fps=30",
    };
    EXPECT_EQ(lines, expected);
}

TEST(VideoDevices, SeveralStandInFilesAreSeveralCamerasThatReportTheirClips) {
    const std::string data = "/usr/share/doc/opencv-doc/examples/data/";
    const std::string a = data + "vtest.avi", b = data + "tree.avi";
    if (!std::filesystem::exists(a) || !std::filesystem::exists(b))
        GTEST_SKIP() << "opencv-doc's sample clips are not installed";
    // A colon separates the files, and a file's place in the list is its offset from
    // kStandInCameraIndex. Set after the skip check, so a skipped test leaves the environment as
    // it was.
    setenv(kCameraSourceEnv, (a + ":" + b).c_str(), 1);
    const auto devices = list_video_devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "vtest.avi");
    EXPECT_EQ(devices[1].name, "tree.avi");
    EXPECT_EQ(devices[1].index, kStandInCameraIndex + 1);
    EXPECT_EQ(list_device_formats(devices[0].index),
              std::vector<std::string>{"vcodec=mjpeg  min s=768x576 fps=10 max s=768x576 fps=10"});
    auto second = system_capture_source()->open(devices[1].index, 0);
    ASSERT_TRUE(second->isOpened());
    EXPECT_EQ(second->get(cv::CAP_PROP_FRAME_WIDTH), 320);
    unsetenv(kCameraSourceEnv);
    EXPECT_THROW(list_device_formats(-1), std::runtime_error);
}

TEST(VideoDevices, AFreshStandInReadsLikeAWebcamAtPowerOn) {
    const std::string clip = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";
    if (!std::filesystem::exists(clip))
        GTEST_SKIP() << "opencv-doc's sample clips are not installed";
    StandInCaptureDevice cam(clip);
    ASSERT_TRUE(cam.isOpened());
    const struct {
        int prop;
        double value;
    } fresh[] = {
        {cv::CAP_PROP_BRIGHTNESS, 128},
        {cv::CAP_PROP_CONTRAST, 128},
        {cv::CAP_PROP_SATURATION, 128},
        {cv::CAP_PROP_SHARPNESS, 128},
        {cv::CAP_PROP_GAIN, 70},
        {cv::CAP_PROP_EXPOSURE, -6},
        {cv::CAP_PROP_ZOOM, 10},
        {cv::CAP_PROP_FOCUS, 0},
        {cv::CAP_PROP_GAMMA, -1},
        {cv::CAP_PROP_HUE, -1},
        {cv::CAP_PROP_WHITE_BALANCE_BLUE_U, -1},
    };
    for (const auto& c : fresh)
        EXPECT_EQ(cam.get(c.prop), c.value) << c.prop;

    // A write replaces the power-on value; the missing properties stay missing.
    EXPECT_TRUE(cam.set(cv::CAP_PROP_BRIGHTNESS, 0));
    EXPECT_EQ(cam.get(cv::CAP_PROP_BRIGHTNESS), 0);
    EXPECT_FALSE(cam.set(cv::CAP_PROP_GAMMA, 1));
    EXPECT_EQ(cam.get(cv::CAP_PROP_GAMMA), -1);
}

// The result is 2^log2_s seconds in steps of 100 microseconds, rounded and at least 1: -5 gives
// 312.5, stored as 313; -13 gives 1.22, stored as 1; -20 gives about 0.01, raised to 1.
TEST(V4l2Exposure, LogSecondsToHundredMicroseconds) {
    struct Case {
        double log2_s;
        double units;
    } cases[] = {{0, 10000}, {-1, 5000}, {-5, 313}, {-13, 1}, {-20, 1}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(exposure_to_v4l2_units(c.log2_s), c.units) << c.log2_s;
    }
    EXPECT_NEAR(exposure_from_v4l2_units(exposure_to_v4l2_units(-6)), -6, 0.01);
    // Zero has no logarithm, so it reads as 0 instead of minus infinity.
    EXPECT_DOUBLE_EQ(exposure_from_v4l2_units(0), 0);
    // A reading no whole step gives keeps its fraction.
    EXPECT_DOUBLE_EQ(exposure_from_v4l2_units(200), std::log2(0.02));
}

// The rows and the driver dialog's read-back cut readings to whole numbers:
// every step of the exposure row must read back as itself, not one step up.
TEST(V4l2Exposure, EveryWholeStepReadsBackAsItself) {
    for (int step = -13; step <= 0; ++step) {
        // Rounding can push a reading past its step: -5 is written as 313 units, and log2(0.0313)
        // is about -4.998, which trunc would cut to -4. The read path has to pull such a value
        // back to -5.
        const double units = to_v4l2_value(cv::CAP_PROP_EXPOSURE, step);
        const double back = from_v4l2_reading(cv::CAP_PROP_EXPOSURE, units);
        EXPECT_EQ(std::trunc(back), step) << step << " written as " << units << " units";
    }
}

} // namespace
} // namespace lumivane::platform
