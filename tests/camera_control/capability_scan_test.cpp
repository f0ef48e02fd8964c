/*
 * Tests how a camera's format listing becomes a list of format texts, and how scans of several
 * cameras behave when a lister fails, hangs or outlives its owner. The listers are lambdas that
 * return prepared lines, so no device is needed. formats_from_listing is checked on single lines
 * and small listings, interrogate adds error handling for each camera, and CapabilityScan runs the
 * work away from the main thread and delivers the result there.
 */
#include <gtest/gtest.h>

#include "camera_control/spin_until.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "camera_control/capability_scan.h"
#include "common/event.h"

namespace lumivane::camera_control {
namespace {

using test::spin_until;

using Lines = std::vector<std::string>;

// The minimum rate is fixed at 5, which is neither 30 nor 60, so an accepted result can only come
// from the rate passed in. The caller gives that as a whole field, such as fps=30.
std::string mj(const std::string& size, const std::string& rates) {
    return "[dshow @ 0000] vcodec=mjpeg  min s=" + size + " fps=5 max s=" + size + " " + rates;
}

TEST(CapabilityScan, ListingLinesFollowTheFilterAndCodecRules) {
    struct Case {
        const char* what;
        std::string line;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"the last rate counts", mj("1920x1080", "fps=30"), {"1920x1080 30fps MJPG"}},
        {"10 fps is neither 30 nor 60",
         "pixel_format=yuyv422  min s=1280x720 fps=10 max s=1280x720 fps=10",
         {}},
        {"yuyv at 30",
         "pixel_format=yuyv422  min s=1280x720 fps=30 max s=1280x720 fps=30",
         {"1280x720 30fps YUY2"}},
        {"no rate", "vcodec=mjpeg  min s=1280x720 max s=1280x720", {}},
        {"no max size", "vcodec=mjpeg  min s=1280x720 fps=30", {}},
        {"29.97 counts as 30", mj("1280x720", "fps=29.97"), {"1280x720 30fps MJPG"}},
        {"59.94 counts as 60", mj("1280x720", "fps=59.94"), {"1280x720 60fps MJPG"}},
        {"25 is dropped", mj("1280x720", "fps=25"), {}},
        {"15 is dropped", mj("1280x720", "fps=15"), {}},
        {"2560x1440 is kept", mj("2560x1440", "fps=30"), {"2560x1440 30fps MJPG"}},
        {"800x600 is kept", mj("800x600", "fps=30"), {"800x600 30fps MJPG"}},
        {"3840x2160 is too large", mj("3840x2160", "fps=30"), {}},
        {"2560x1600 is too tall", mj("2560x1600", "fps=30"), {}},
        {"640x480 is too short", mj("640x480", "fps=30"), {}},
        {"nv12 counts as MJPG",
         "pixel_format=nv12  min s=1280x720 fps=30 max s=1280x720 fps=30",
         {"1280x720 30fps MJPG"}},
        {"h264 counts as MJPG",
         "vcodec=h264  min s=1280x720 fps=30 max s=1280x720 fps=30",
         {"1280x720 30fps MJPG"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formats_from_listing({c.line}), c.expected) << c.what;
}

TEST(CapabilityScan, EqualTextsCollapseButEachLineIsPrinted) {
    testing::internal::CaptureStdout();
    // Two equal lines and one that differs in codec give three printed lines but two results,
    // since the codec is part of the compared text. The unrelated line is skipped without output.
    const Lines got = formats_from_listing(
        {mj("1280x720", "fps=30"), mj("1280x720", "fps=30"),
         "pixel_format=yuyv422  min s=1280x720 fps=30 max s=1280x720 fps=30", "unrelated"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, (Lines{"1280x720 30fps MJPG", "1280x720 30fps YUY2"}));
    EXPECT_EQ(out, "Interrogation Found: 1280x720 @ 30fps | Codec: MJPG\n"
                   "Interrogation Found: 1280x720 @ 30fps | Codec: MJPG\n"
                   "Interrogation Found: 1280x720 @ 30fps | Codec: YUY2\n");
}

TEST(CapabilityScan, FormatsAreSortedByPixelsThenRate) {
    testing::internal::CaptureStdout();
    // 1920x1080 has 2073600 pixels and 1280x720 has 921600, so the larger size comes first even at
    // 30 fps against 60; the rate decides between equal sizes.
    const Lines got =
        formats_from_listing({mj("1280x720", "fps=60"), mj("1920x1080", "fps=30"),
                              "pixel_format=yuyv422 min s=1280x720 fps=30 max s=1280x720 fps=30",
                              mj("1920x1080", "fps=60")});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, (Lines{"1920x1080 60fps MJPG", "1920x1080 30fps MJPG", "1280x720 60fps MJPG",
                          "1280x720 30fps YUY2"}));
}

TEST(CapabilityScan, FormatTextsParseAsTheSwitchReadsThem) {
    const CaptureFormat f = parse_capture_format("2560x1440 30fps MJPG");
    EXPECT_EQ(f.width, 2560);
    EXPECT_EQ(f.height, 1440);
    EXPECT_EQ(f.fps, 30);
    EXPECT_EQ(f.codec, "MJPG");
    // Parsing cuts the rate, while the listing rounds it: 29.97 is 29 here but 30 in a text made
    // from a listing.
    EXPECT_EQ(parse_capture_format("640x480 29.97fps YUY2").fps, 29) << "truncated";
    for (const char* bad : {"", "1920x1080", "1920 30fps MJPG", "axb 30fps MJPG",
                            "1920x1080 fast MJPG", "1x2x3 30fps MJPG"})
        EXPECT_THROW(parse_capture_format(bad), std::invalid_argument) << bad;
}

TEST(CapabilityScan, ACameraWhoseListerFailsOrHangsGetsTheFallbackList) {
    // The lister for Hangs may still be waiting when interrogate returns, so it holds the event
    // through a shared_ptr of its own instead of a reference to a local.
    auto release = std::make_shared<common::Event>();
    FormatLister lister = [release](const std::string& name) -> Lines {
        if (name == "Broken")
            throw std::runtime_error("device gone");
        if (name == "Hangs")
            release->wait(); // until the test ends
        // 3.0.1 is not a number, so this camera fails while its listing is read and not inside the
        // lister.
        if (name == "Bad rate")
            return {"vcodec=mjpeg min s=1280x720 fps=30 max s=1280x720 fps=3.0.1"};
        // 640x480 is filtered out, which leaves an empty list without an exception: the camera
        // gets the fallback but no error line.
        if (name == "Nothing")
            return {"pixel_format=yuyv422 min s=640x480 fps=30 max s=640x480 fps=30"};
        return {mj("1920x1080", "fps=30")};
    };
    testing::internal::CaptureStdout();
    // The last argument limits the wait for a lister that does not answer; the other cameras still
    // get their own results.
    const auto results =
        interrogate({"Good", "Broken", "Hangs", "Bad rate", "Nothing"}, lister, 0.2);
    const std::string out = testing::internal::GetCapturedStdout();
    release->set();

    const nlohmann::ordered_json fallback = fallback_resolutions();
    EXPECT_EQ(results["Good"], nlohmann::ordered_json({"1920x1080 30fps MJPG"}));
    for (const char* cam : {"Broken", "Hangs", "Bad rate", "Nothing"})
        EXPECT_EQ(results[cam], fallback) << cam;
    EXPECT_EQ(results.size(), 5u);
    EXPECT_NE(out.find("Interrogation error for Broken: device gone\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Interrogation error for Hangs: the format listing did not answer"),
              std::string::npos);
    EXPECT_NE(out.find("Interrogation error for Bad rate: "), std::string::npos);
    EXPECT_EQ(out.find("Interrogation error for Nothing"), std::string::npos)
        << "nothing accepted is no error";
    EXPECT_EQ(fallback.size(), 9u);
    EXPECT_EQ(fallback[3], "1600x896 30fps MJPG");
}

TEST(CapabilityScan, AnEmptyCameraListListsNothing) {
    std::atomic<int> calls{0};
    const auto results = interrogate(
        {},
        [&](const std::string&) -> Lines {
            ++calls;
            return {};
        },
        1.0);
    EXPECT_TRUE(results.is_object());
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(calls, 0);
}

TEST(CapabilityScan, TheScanRunsOffTheMainThreadAndAnswersOnIt) {
    const auto main_thread = std::this_thread::get_id();
    // Atomic because the lister writes it from another thread. answered_on_main can be a plain
    // bool, as the callback is expected on the main thread.
    std::atomic<bool> listed_on_main{false};
    CapabilityScan scan([&](const std::string&) -> Lines {
        if (std::this_thread::get_id() == main_thread)
            listed_on_main = true;
        return {mj("1280x720", "fps=60")};
    });
    std::optional<nlohmann::ordered_json> got;
    bool answered_on_main = false;
    testing::internal::CaptureStdout();
    scan.start({"A", "B"}, [&](nlohmann::ordered_json r) {
        answered_on_main = std::this_thread::get_id() == main_thread;
        got = std::move(r);
    });
    ASSERT_TRUE(spin_until([&] { return got.has_value(); }));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(listed_on_main);
    EXPECT_TRUE(answered_on_main);
    EXPECT_EQ((*got)["B"], nlohmann::ordered_json({"1280x720 60fps MJPG"}));
}

TEST(CapabilityScan, AScanWhoseObjectIsGoneDeliversNothing) {
    auto release = std::make_shared<common::Event>();
    bool delivered = false;
    {
        // The inner block destroys the scan before its lister has been released. The limit on
        // wait_for keeps the lister from waiting forever, should the event not be set.
        CapabilityScan scan([release](const std::string&) -> Lines {
            release->wait_for(5.0);
            return {};
        });
        scan.start({"A"}, [&](nlohmann::ordered_json) { delivered = true; });
    }
    testing::internal::CaptureStdout();
    release->set();
    // The condition never holds, so this spends the full time and gives a late answer the chance
    // to arrive before delivered is checked.
    spin_until([] { return false; }, 300);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(delivered);
}

} // namespace
} // namespace lumivane::camera_control
