/*
 * Checks the rules that turn a device list and cam_config.json into a camera to open, without any
 * device. The list is filtered by name, a camera is chosen from it by requested name and saved
 * index, and the config supplies that name together with size, codec, rate and exposure profiles.
 * The enumerator is passed in as a function, so a test can hand over names, gaps or an exception.
 * Config text goes through a file in a temporary folder of its own, and the console output is
 * checked along with the values.
 */
#include "shell/startup_camera.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace lumivane::shell;
using lumivane::test::TempDir;
using Mapping = std::vector<std::pair<std::string, int>>;
using lumivane::platform::VideoDevice;

namespace {
// Devices named in order, at indices 0, 1, 2, ...
std::function<std::vector<VideoDevice>()> devices(std::vector<std::string> names) {
    // Captures the names by copy, since the returned function is called after the parameter is
    // gone.
    return [names] {
        std::vector<VideoDevice> out;
        for (size_t i = 0; i < names.size(); ++i)
            out.push_back({static_cast<int>(i), names[i], "/dev/video" + std::to_string(i)});
        return out;
    };
}
} // namespace

// A name is excluded when it contains a listed phrase anywhere, in upper or lower case, so
// "Unsnapped HD" is caught too. The phrase must match exactly otherwise: two spaces in "Logi
// Capture" let it through, and an empty name is kept.
TEST(CameraList, ExclusionFilterTable) {
    struct Case {
        const char* name;
        bool excluded;
    } cases[] = {
        {"OBS Virtual Camera", true},
        {"Logi Capture", true},
        {"LOGI CAPTURE 2", true},
        {"Unity Video Capture", true},
        {"XSplit VCam", true},
        {"VTube Studio Cam", true},
        {"EpocCam", true},
        {"Snap Camera", true},
        {"Lobster Cam", true}, // "obs"
        {"Unsnapped HD", true},
        {"Logi Capture-less", true},
        {"Logitech C920", false},
        {"Integrated Webcam", false},
        {"Logi  Capture", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_excluded_camera(c.name), c.excluded) << c.name;
}

TEST(CameraList, KeepsUnfilteredIndicesAndFallsBackWhenEnumerationFailsOrIsEmpty) {
    // Positions 0 and 2 are filtered out, leaving 1, 3 and 4. "HD Webcam" stands at 1 and 4, so
    // the list shows it twice while the mapping has it once, with 4.
    auto list = build_camera_list(
        devices({"OBS Virtual Camera", "HD Webcam", "Snap Camera", "USB Cam", "HD Webcam"}));
    EXPECT_EQ(list.cam_list, (std::vector<std::string>{"HD Webcam", "USB Cam", "HD Webcam"}));
    // A repeated name keeps its first place and the later index.
    EXPECT_EQ(list.cam_mapping, (Mapping{{"HD Webcam", 4}, {"USB Cam", 3}}));

    // With no device at all, one default entry for index 0 is offered, so there is still something
    // to try.
    auto empty = build_camera_list(devices({}));
    EXPECT_EQ(empty.cam_list, std::vector<std::string>{"Default Camera 0"});
    EXPECT_EQ(empty.cam_mapping, (Mapping{{"Default Camera 0", 0}}));

    // The exception does not leave build_camera_list; three numbered entries take the place of the
    // unknown devices.
    auto failed = build_camera_list(
        []() -> std::vector<VideoDevice> { throw std::runtime_error("no device service"); });
    EXPECT_EQ(failed.cam_mapping, (Mapping{{"Camera 0", 0}, {"Camera 1", 1}, {"Camera 2", 2}}));

    // Devices that were found but excluded give an empty list, not the default entry. The default
    // would lead to index 0, which is the excluded device itself.
    auto all_excluded = build_camera_list(devices({"OBS Virtual"}));
    EXPECT_TRUE(all_excluded.cam_list.empty());
    EXPECT_TRUE(all_excluded.cam_mapping.empty());

    // V4L2 numbering has gaps (output-only nodes are not listed): the device's
    // own index is what the camera opens.
    auto gaps = build_camera_list([] {
        return std::vector<VideoDevice>{{0, "Laptop Cam", "/dev/video0"},
                                        {2, "USB Cam", "/dev/video2"}};
    });
    EXPECT_EQ(gaps.cam_mapping, (Mapping{{"Laptop Cam", 0}, {"USB Cam", 2}}));
}

// The order is the requested name, then the saved index if a listed camera has it, then the first
// listed camera. "Gone" with index 7 matches neither and ends at "A". With an empty list the
// choice has no name and is not usable, whatever was asked for.
TEST(CameraChoice, RuleTable) {
    const auto virtual_then_real = build_camera_list(devices({"OBS Virtual Camera", "Real Cam"}));
    const auto two = build_camera_list(devices({"A", "B"}));
    const auto none = build_camera_list(devices({"OBS"}));
    struct Case {
        const char* what;
        // A reference, so the lists are named variables that live as long as the table.
        const CameraList& list;
        std::string requested;
        long long cam_index;
        std::optional<std::string> name;
        int index;
        bool usable;
    } cases[] = {
        {"requested and listed", two, "B", 0, "B", 1, true},
        {"requested but gone: saved index", two, "Gone", 1, "B", 1, true},
        {"requested but gone, index unknown: first listed", two, "Gone", 7, "A", 0, true},
        {"no request: saved index", two, "", 1, "B", 1, true},
        {"saved index of an excluded device is ignored", virtual_then_real, "", 0, "Real Cam", 1,
         true},
        {"every device excluded: no camera", none, "", 0, std::nullopt, 0, false},
        {"every device excluded, even when asked for", none, "OBS", 0, std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        const CameraChoice got = choose_camera(c.list, c.requested, c.cam_index);
        EXPECT_EQ(got.name, c.name) << c.what;
        EXPECT_EQ(got.index, c.index) << c.what;
        EXPECT_EQ(got.usable, c.usable) << c.what;
    }
}

TEST(CameraChoice, WorkingSizeCapsEachSide) {
    EXPECT_EQ(working_size(1920, 1080).w, 1280);
    EXPECT_EQ(working_size(1920, 1080).h, 720);
    EXPECT_EQ(working_size(640, 480).w, 640);
    EXPECT_EQ(working_size(640, 480).h, 480);
    // Width and height are capped separately, so the shape may change: 1280x1080 becomes 1280x720
    // and is not scaled down to keep its proportions.
    EXPECT_EQ(working_size(1280, 1080).h, 720);
}

namespace {
struct ConfigRead {
    CameraRequest req;
    std::string out;
};
// A null pointer means that no file is written, which differs from a file with empty text.
ConfigRead read_config(const std::string* text) {
    TempDir dir;
    const auto file = dir.path() / "cam_config.json";
    if (text)
        std::ofstream(file, std::ios::binary) << *text;
    testing::internal::CaptureStdout();
    // The config is read right here in the initializer, between the start and the end of the
    // capture, so `out` holds the messages of this read alone.
    ConfigRead r{read_cam_config(file), {}};
    r.out = testing::internal::GetCapturedStdout();
    return r;
}
// Counts line ends, which equals the number of messages as long as each one ends with a newline.
int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}
} // namespace

// A missing file is not reported as an error: the defaults apply and nothing is printed.
TEST(CamConfig, MissingFileKeepsDefaultsSilently) {
    auto r = read_config(nullptr);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.req.camera_name, "");
    EXPECT_EQ(r.req.width, 1920);
    EXPECT_EQ(r.req.height, 1080);
    EXPECT_EQ(r.req.codec, "MJPG");
    EXPECT_EQ(r.req.fps, 30);
}

TEST(CamConfig, ValidFileIsReadAndCapped) {
    // Two caps follow one another: the request is cut from 3840x2160 to 1920x1080 when it is read,
    // and working_size then makes 1280x720 of it.
    std::string text = R"({"camera_name": "HD Webcam", "width": 3840, "height": 2160,
        "codec": "YUY2", "fps": 60, "hardware_profiles": {"HD Webcam_2": {"auto_exp": 0}}})";
    auto r = read_config(&text);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.req.camera_name, "HD Webcam");
    EXPECT_EQ(r.req.width, 1920);
    EXPECT_EQ(r.req.height, 1080);
    EXPECT_EQ(r.req.codec, "YUY2");
    EXPECT_EQ(r.req.fps, 60);
    EXPECT_TRUE(r.req.hardware_profiles.contains("HD Webcam_2"));
    const auto size = working_size(r.req.width, r.req.height);
    EXPECT_EQ(size.w, 1280);
    EXPECT_EQ(size.h, 720);
}

// Each row spoils one key and keeps valid ones around it, so a reader that stopped at the first
// bad value would lose the height of 480. "MJPEG" is refused because a codec has four characters,
// and a width of 0 or -640 is refused although it is a number.
TEST(CamConfig, EachBadValueTakesItsDefaultWithOneLineAndTheRestIsStillRead) {
    struct Case {
        std::string text;
        const char* key; // named in the one console line
    } cases[] = {
        {R"({"camera_name": "Cam", "width": "wide", "height": 480, "fps": 15})", "width"},
        {R"({"camera_name": "Cam", "width": 0, "height": 480, "fps": 15})", "width"},
        {R"({"camera_name": "Cam", "width": -640, "height": 480, "fps": 15})", "width"},
        {R"({"camera_name": "Cam", "codec": "MJPEG", "height": 480, "fps": 15})", "codec"},
        {R"({"camera_name": "Cam", "codec": 4, "height": 480, "fps": 15})", "codec"},
        {R"({"camera_name": "Cam", "fps": 0, "height": 480})", "fps"},
        {R"({"camera_name": "Cam", "fps": "fast", "height": 480})", "fps"},
        {R"({"camera_name": "Cam", "hardware_profiles": [], "height": 480})", "hardware_profiles"},
    };
    for (const auto& c : cases) {
        auto r = read_config(&c.text);
        EXPECT_EQ(lines(r.out), 1) << c.text << "\n" << r.out;
        EXPECT_EQ(r.out.rfind(std::string("Failed to read cam_config.json: \"") + c.key + "\"", 0),
                  0u)
            << r.out;
        EXPECT_EQ(r.req.camera_name, "Cam") << c.text;
        EXPECT_EQ(r.req.height, 480) << "read although a value before or after it was bad";
        // These lower limits hold for a value from the file as well as for a default, so one set
        // of checks serves all rows.
        EXPECT_GE(r.req.width, 1);
        EXPECT_EQ(r.req.codec.size(), 4u);
        EXPECT_GE(r.req.fps, 1);
    }
}

TEST(CamConfig, ValuesThatCannotBeReadTakeTheirDefaultsWithOneLineEach) {
    // Holds three kinds of damage: half of a surrogate pair in the name, a number beyond the range
    // of a double, and a raw byte that is not valid UTF-8 in "note". The first two cost one line
    // each; the last is in a key that is not used and costs none.
    const std::string text = "{\"camera_name\": \"Cam\\ud800\", \"fps\": 1e400, "
                             "\"codec\": \"YUY2\", \"height\": 480, \"note\": \"\xE9\"}";
    auto r = read_config(&text);
    EXPECT_EQ(lines(r.out), 2) << r.out;
    EXPECT_NE(r.out.find("Failed to read cam_config.json: \"camera_name\" holds a text with a "
                         "bad escape; using its default\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Failed to read cam_config.json: \"fps\""), std::string::npos) << r.out;
    EXPECT_EQ(r.req.camera_name, "");
    EXPECT_EQ(r.req.fps, 30);
    EXPECT_EQ(r.req.codec, "YUY2");
    EXPECT_EQ(r.req.height, 480);
}

TEST(CamConfig, UnparsableFilesKeepAllDefaults) {
    // The first text breaks off in the middle. The second is valid JSON but an array, which has no
    // keys to read, and is treated the same way.
    for (std::string text : {std::string("{\"camera_name\": \"Cam\", "), std::string("[1]")}) {
        auto r = read_config(&text);
        EXPECT_EQ(lines(r.out), 1) << text;
        EXPECT_EQ(r.out.rfind("Failed to read cam_config.json: ", 0), 0u);
        EXPECT_EQ(r.req.camera_name, "");
        EXPECT_EQ(r.req.width, 1920);
    }
}

TEST(CamConfig, ExposureProfileIsTheIndexedEntryBeforeTheBareName) {
    const auto profiles = nlohmann::ordered_json::parse(R"({
        "Cam": {"ranges": {"Gain": [0, 10]}},
        "Cam_1": {"auto_exp": 0, "exp_val": -6},
        "Old": {"auto_exp": 1, "exp_val": "x"}
    })");
    // The key is the name, an underscore and the index, so "Cam_1" is found and the entry "Cam" is
    // not looked at.
    auto p = exposure_profile(profiles, "Cam", 1);
    EXPECT_EQ(p.auto_exp, 0.0);
    EXPECT_EQ(p.exp_val, -6.0);
    // The bare-name entry holds only ranges: nothing to apply.
    p = exposure_profile(profiles, "Cam", 2);
    // Tests whether the values are present, not whether they are zero: an auto_exp of 0 would
    // count as set here.
    EXPECT_FALSE(p.auto_exp || p.exp_val);
    testing::internal::CaptureStdout();
    // There is no "Old_0", so the bare name is used. Its auto_exp is kept while the text in
    // exp_val is dropped with one console line.
    p = exposure_profile(profiles, "Old", 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.auto_exp, 1.0);
    EXPECT_FALSE(p.exp_val);
    EXPECT_EQ(lines(out), 1);
}
