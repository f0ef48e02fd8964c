/*
 * Drives ThreadedCamera against a scripted device list and a fake clock, and checks the failure
 * and standby cards by measuring their pixels. Constructing a camera already boots the device and
 * publishes a first frame or the failure card, so most camera cases read results without starting
 * any thread. Output capture and scripted devices must therefore be in place before the camera is
 * built. The device log, the count of open devices and the fake clock's slept time show what
 * reached the hardware.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "camera_fixture.h"
#include "capture/camera_cards.h"

namespace lumivane::capture {
namespace {

using test::CameraRig;
using test::same_pixels;
using test::solid_camera;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

TEST(CameraObject, FirstBootPublishesTheFrameAtTheWorkingSizeWithAnEmptyMask) {
    CameraRig rig;
    // A 4 x 2 pattern frame: nearest-neighbour scaling keeps its blocks sharp.
    platform::FakeCameraScript cam;
    cam.width = 4;
    cam.height = 2;
    cam.frame_maker = [](long long) {
        cv::Mat m(2, 4, CV_8UC3, cv::Scalar(0, 0, 0));
        m.at<cv::Vec3b>(0, 0) = {255, 0, 0};
        m.at<cv::Vec3b>(1, 3) = {0, 0, 255};
        return m;
    };
    rig.source->add_camera(1, cam);
    // The boot message is printed during construction, so capture starts first.
    CaptureStdout();
    auto camera = rig.camera({.src = 1, .out_w = 8, .out_h = 4});
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("SUCCESS: ThreadedCamera booted at index 1.\n"));

    EXPECT_FALSE(camera->camera_failed);
    EXPECT_TRUE(camera->grabbed);
    CameraRead r = camera->read();
    EXPECT_TRUE(r.valid);
    ASSERT_EQ(r.frame.size(), cv::Size(8, 4));
    // Doubling the size turns each source pixel into a 2 x 2 block: source (0, 0) fills rows 0 to
    // 1 and columns 0 to 1, and source (1, 3) fills rows 2 to 3 and columns 6 to 7.
    EXPECT_EQ(r.frame.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(r.frame.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(r.frame.at<cv::Vec3b>(3, 7), cv::Vec3b(0, 0, 255));
    // Column 2 is the first one past the blue block; a blending resize would leave some blue here.
    EXPECT_EQ(r.frame.at<cv::Vec3b>(0, 2), cv::Vec3b(0, 0, 0));
    ASSERT_EQ(r.mask.size(), cv::Size(8, 4));
    EXPECT_EQ(r.mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(r.mask), 0);
    EXPECT_FALSE(camera->isOpened()) << "no thread before start";
}

TEST(CameraObject, FailedFirstBootPublishesTheFailureCard) {
    CameraRig rig;
    CaptureStdout();
    auto camera = rig.camera({.src = 3, .out_w = 1280, .out_h = 720});
    EXPECT_THAT(GetCapturedStdout(),
                HasSubstr("CRITICAL ERROR: Could not boot initial camera at index 3.\n"));
    EXPECT_TRUE(camera->camera_failed);
    EXPECT_FALSE(camera->grabbed);
    EXPECT_FALSE(camera->has_device());
    CameraRead r = camera->read();
    EXPECT_TRUE(r.valid) << "a failed camera still reads valid, so the card is sent";
    EXPECT_TRUE(same_pixels(r.frame, failure_card(1280, 720)));
    EXPECT_EQ(cv::countNonZero(r.mask), 0);

    EXPECT_FALSE(camera->isOpened());
    camera->start();
    EXPECT_TRUE(camera->isOpened()) << "isOpened reports started, not the device";
    camera->stop();
}

TEST(CameraObject, RejectsAnEmptyWorkingSize) {
    CameraRig rig;
    rig.source->add_camera(0, {});
    // Device 0 exists, so the zero width alone causes the throw.
    EXPECT_THROW(rig.camera({.out_w = 0, .out_h = 720}), std::invalid_argument);
}

// Rows [first, last) of the n-th run of rows that hold ink.
std::pair<int, int> ink_rows(const cv::Mat& card, int n) {
    cv::Mat grey;
    cv::cvtColor(card, grey, cv::COLOR_BGR2GRAY);
    // Starts at -1 so that the first run found gets number 0.
    int run = -1;
    bool inside = false;
    int start = 0;
    for (int y = 0; y < grey.rows; ++y) {
        bool any = cv::countNonZero(grey.row(y)) > 0;
        if (any && !inside) {
            inside = true;
            start = y;
            ++run;
        } else if (!any && inside) {
            inside = false;
            if (run == n)
                return {start, y};
        }
    }
    // Also the result when the wanted run touches the bottom row, since a run is returned only
    // once a blank row ends it.
    return {0, 0};
}

// Ink inside a band of rows.
cv::Rect ink(const cv::Mat& card, int y0, int y1) {
    cv::Mat band = card.rowRange(std::max(0, y0), std::min(card.rows, y1));
    cv::Mat grey;
    cv::cvtColor(band, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point> pts;
    cv::findNonZero(grey, pts);
    if (pts.empty())
        return {};
    // x is a card column, but y counts from the top of the band, not of the card.
    return cv::boundingRect(pts);
}

TEST(FailureCard, LinesAreCentredAndAWideLineIsClipped) {
    // The first line "Sorry!" sits at the top of the centred block; its ink is
    // centred horizontally at every width.
    for (int w : {1280, 640}) {
        cv::Mat card = failure_card(w, 720);
        auto [y0, y1] = ink_rows(card, 0);
        cv::Rect first = ink(card, y0, y1);
        ASSERT_FALSE(first.empty());
        EXPECT_NEAR(first.x + first.width / 2.0, w / 2.0, 3.0) << w;
        EXPECT_GT(first.x, 0);
    }
    // At 640 wide the third line (about 950 px at this font) starts left of the
    // canvas and runs past its right edge.
    cv::Mat narrow = failure_card(640, 720);
    cv::Rect all = ink(narrow, 0, 720);
    // A centred line of about 950 px would start near (640 - 950) / 2 = -155, so clipped ink has
    // to touch both edges.
    EXPECT_EQ(all.x, 0);
    EXPECT_EQ(all.x + all.width, 640);

    // The address is in the accent colour, "see " in grey, on one baseline.
    cv::Mat card = failure_card(1280, 720);
    cv::Mat accent;
    // Channels are in BGR order. Grey has three equal channels and cannot match, because blue must
    // be at least 200 and red at most 80.
    cv::inRange(card, cv::Scalar(200, 140, 30), cv::Scalar(255, 200, 80), accent);
    std::vector<cv::Point> pts;
    cv::findNonZero(accent, pts);
    ASSERT_FALSE(pts.empty());
    cv::Rect url = cv::boundingRect(pts);
    // Measures all ink in the rows of the accent text, so anything further left on that line moves
    // x below url.x.
    cv::Rect last_line = ink(card, url.y, url.y + url.height);
    EXPECT_LT(last_line.x, url.x) << "grey \"see \" comes first";
    EXPECT_GT(url.y, 360) << "the address is the last line";
}

TEST(StandbyCard, ScaleAndThicknessFollowTheWidth) {
    struct Case {
        int w;
        double scale;
        // The expected scales fit width / 800 with a floor of 0.8, and the thickness fits twice
        // the scale cut to a whole number: 1920 gives 2.4, then 4.8, then 4. Rounding would give
        // 5.
        int thickness;
    } cases[] = {{1280, 1.6, 3}, {800, 1.0, 2}, {640, 0.8, 1}, {320, 0.8, 1}, {1920, 2.4, 4}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(standby_card_scale(c.w), c.scale) << c.w;
        EXPECT_EQ(standby_card_thickness(c.w), c.thickness) << c.w;
    }
}

TEST(StandbyCard, CentredInTheTextColourAndMirroredOnRequest) {
    cv::Mat card = standby_card(1280, 720, false);
    cv::Mat mirrored = standby_card(1280, 720, true);
    cv::Mat flipped;
    cv::flip(card, flipped, 1);
    EXPECT_TRUE(same_pixels(mirrored, flipped));
    // Without this, a card that happened to be symmetric would pass the flip check even if the
    // mirror flag did nothing.
    EXPECT_FALSE(same_pixels(mirrored, card));
    cv::Mat text;
    // Equal lower and upper bounds select exactly one colour, so blended edge pixels are left out
    // of the box.
    cv::inRange(card, cv::Scalar(50, 200, 255), cv::Scalar(50, 200, 255), text);
    std::vector<cv::Point> pts;
    cv::findNonZero(text, pts);
    ASSERT_FALSE(pts.empty());
    cv::Rect box = cv::boundingRect(pts);
    EXPECT_NEAR(box.x + box.width / 2.0, 640, 4);
    EXPECT_NEAR(box.y + box.height / 2.0, 360, 8);
}

TEST(CameraObject, InjectFrameWakesMattingAndNoneReturnsToCamera) {
    CameraRig rig;
    auto camera = rig.camera({.src = 9}); // no camera: nothing else sets grabbed
    ASSERT_FALSE(camera->grabbed);
    cv::Mat video(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3));
    camera->inject_frame(video);
    EXPECT_TRUE(camera->grabbed);
    EXPECT_TRUE(camera->new_frame_event.is_set());
    {
        std::lock_guard lock(camera->inject_lock);
        // Equal data pointers mean that both Mat headers share one buffer, so a caller that later
        // writes into its frame also changes the injected one.
        EXPECT_EQ(camera->injected_frame.data, video.data) << "kept by reference";
    }
    // Both signals are reset by hand so that the next call can be seen to raise neither.
    camera->new_frame_event.clear();
    camera->grabbed = false;
    camera->inject_frame(cv::Mat());
    EXPECT_FALSE(camera->grabbed) << "none leaves grabbed as it is";
    EXPECT_FALSE(camera->new_frame_event.is_set());
    // This lock lasts to the end of the test; being declared after the camera, it is released
    // before the camera is destroyed.
    std::lock_guard lock(camera->inject_lock);
    EXPECT_TRUE(camera->injected_frame.empty());
}

TEST(CameraObject, SetPausesTheCaptureAndGoesThroughTheWrapper) {
    CameraRig rig;
    rig.source->add_camera(0, {});
    auto camera = rig.camera();
    // Drops the operations logged during boot, so the exact comparison below sees only this set.
    rig.source->clear_log();
    const double before = rig.clock.total_slept();
    EXPECT_TRUE(camera->set(cv::CAP_PROP_EXPOSURE, 6));
    // The 0.05 s pause passes on the fake clock, so the test does not really wait.
    EXPECT_NEAR(rig.clock.total_slept() - before, 0.05, 1e-9);
    // Property 15 is the exposure. The caller passed 6 and the device received -6, so the sign is
    // changed on the way.
    EXPECT_EQ(rig.source->log(), std::vector<std::string>{"set 15 -6 ok"});
    EXPECT_FALSE(camera->pause_hardware);
    EXPECT_DOUBLE_EQ(camera->get(cv::CAP_PROP_EXPOSURE), -6);

    // A replaced entry can answer without reaching the device and still call the original.
    camera->replace_set([&](int prop, double value) {
        // The lambda holds the local camera pointer by reference and calls device_set, the
        // original path; calling set here would enter the replacement again.
        return prop == cv::CAP_PROP_GAIN ? true : camera->device_set(prop, value);
    });
    rig.source->clear_log();
    EXPECT_TRUE(camera->set(cv::CAP_PROP_GAIN, 10));
    EXPECT_TRUE(camera->set(cv::CAP_PROP_BRIGHTNESS, 10));
    // Property 10 is the brightness. Gain returned true without leaving a log entry.
    EXPECT_EQ(rig.source->log(), std::vector<std::string>{"set 10 10 ok"});
    // An empty function puts the original behaviour back.
    camera->replace_set({});
    EXPECT_TRUE(camera->set(cv::CAP_PROP_GAIN, 10));
    // The log was not cleared, so it holds the earlier brightness entry plus this gain entry.
    EXPECT_EQ(rig.source->log().size(), 2u);
}

TEST(CameraObject, SetAndGetWithoutADeviceRaiseAndLowerThePause) {
    CameraRig rig;
    auto camera = rig.camera({.src = 5});
    EXPECT_THROW(camera->set(cv::CAP_PROP_GAIN, 1), std::runtime_error);
    // The pause flag has to come down on the throwing path too, not only after a successful set.
    EXPECT_FALSE(camera->pause_hardware);
    EXPECT_THROW(camera->get(cv::CAP_PROP_GAIN), std::runtime_error);
}

TEST(CameraObject, StartOnceStopAndReleaseClosesTheDevice) {
    CameraRig rig;
    rig.source->add_camera(0, solid_camera(64, 36, cv::Scalar(9, 9, 9)));
    auto camera = rig.camera({.out_w = 64, .out_h = 36});
    camera->stop(); // never started: returns at once
    // start returns the camera itself, and calling it again while running gives the same
    // reference.
    EXPECT_EQ(&camera->start(), camera.get());
    EXPECT_EQ(&camera->start(), camera.get());
    EXPECT_TRUE(camera->isOpened());
    camera->stop();
    EXPECT_FALSE(camera->isOpened());
    EXPECT_EQ(rig.source->open_devices(), 1) << "stop leaves the device open";
    camera->start(); // a stopped object can run again
    camera->release();
    EXPECT_FALSE(camera->isOpened());
    EXPECT_EQ(rig.source->open_devices(), 0);
    // has_device tells whether a handle exists, not whether it is open; after a failed first boot
    // it is false.
    EXPECT_TRUE(camera->has_device()) << "the handle stays, closed";
}

} // namespace
} // namespace lumivane::capture
