/*
 * Checks how typed minimum and maximum texts become a JSON object of ranges, and how that object
 * is written into a camera's profile in a config file. The parsing cases pass rows of name, low
 * text and high text and compare the whole result, so a row that should be dropped fails the test
 * if it appears. The storing case works on one file in a temporary directory, and its steps build
 * on each other: no file, a valid file, a new profile, then broken text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "camera_control/range_editor.h"
#include "test_support.h"

namespace lumivane::camera_control {
namespace {

using json = nlohmann::ordered_json;

TEST(RangeEditor, TypedLimitsBecomeOrderedFloatRangesAndBadRowsAreSkipped) {
    const json got = parse_custom_ranges({
        {"Brightness", "200", "10"},  // swapped
        {"Contrast", "", "100"},      // empty
        {"Gamma", "0.5", "2.5"},      // fractions kept as typed
        {"Saturation", "abc", "10"},  // letters
        {"Gain", "-", "10"},          // a lone sign
        {"Exposure", " -10 ", "-2"},  // blanks around a number
        {"Hard sharpen", "inf", "5"}, // no finite range
        {"Zoom", "nan", "nan"},
    });
    // ordered_json compares objects in key order, so this also requires the kept rows to stay in
    // input order.
    const json expected = json::parse(R"({"Brightness": {"min": 10.0, "max": 200.0},
                                          "Gamma": {"min": 0.5, "max": 2.5},
                                          "Exposure": {"min": -10.0, "max": -2.0}})");
    EXPECT_EQ(got, expected);
    // The comparison above treats 10 and 10.0 as equal, so the stored type needs its own check.
    EXPECT_TRUE(got["Brightness"]["min"].is_number_float());
}

// Bounds that cut to whole numbers with no span between them would pin a
// whole-number slider (0.2 to 0.8 is 0..0): refused with a message naming the
// row. A row with real bounds (a software fallback) takes them.
TEST(RangeEditor, ARangeWithNoWholeNumberSpanIsRefusedOnWholeRows) {
    std::vector<std::string> refused;
    const json got = parse_custom_ranges(
        {
            {"Brightness", "0.2", "0.8"}, // both cut to 0
            {"Contrast", "5", "5"},       // one value
            {"Gain", "0.5", "1.2"},       // 0..1: a span
            {"Gamma", "0.2", "0.8"},      // software row: real bounds
        },
        [](const std::string& name) { return name != "Gamma"; }, &refused);
    // Gain passes because its cut bounds 0 and 1 differ, yet the typed 0.5 and 1.2 are what is
    // stored.
    const json expected = json::parse(R"({"Gain": {"min": 0.5, "max": 1.2},
                                          "Gamma": {"min": 0.2, "max": 0.8}})");
    EXPECT_EQ(got, expected);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0], "Brightness: 0.2 to 0.8 leaves no whole-number range; the row keeps "
                          "its range.");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(refused[1].rfind("Contrast: 5 to 5", 0), 0u);
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RangeEditor, RangesAreStoredOnlyInAnExistingFileKeepingTheRest) {
    test::TempDir tmp;
    const auto file = tmp.path() / "cam_config.json";
    const json ranges = json::parse(R"({"Exposure": {"min": -10.0, "max": -2.0}})");
    store_custom_ranges(file, "Cam", ranges);
    EXPECT_FALSE(std::filesystem::exists(file)) << "never created here";

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next call reads it.
    std::ofstream(file) << R"({"camera_name": "Cam", "hardware_profiles": {
        "Cam": {"custom_ranges": {"Zoom": {"min": 1, "max": 2}}, "note": 1},
        "Cam_0": {"auto_exp": true}, "Other": {"custom_ranges": {}}}})";
    store_custom_ranges(file, "Cam", ranges);
    const json doc = json::parse(read_text(file));
    EXPECT_EQ(doc["camera_name"], "Cam");
    EXPECT_EQ(doc["hardware_profiles"]["Cam"]["custom_ranges"], ranges) << "replaced whole";
    EXPECT_EQ(doc["hardware_profiles"]["Cam"]["note"], 1);
    EXPECT_EQ(doc["hardware_profiles"]["Cam_0"]["auto_exp"], true);
    EXPECT_TRUE(doc["hardware_profiles"].contains("Other"));

    // A profile that does not exist yet is added to the existing file.
    store_custom_ranges(file, "New Cam", ranges);
    EXPECT_EQ(json::parse(read_text(file))["hardware_profiles"]["New Cam"]["custom_ranges"],
              ranges);

    std::ofstream(file) << "{broken";
    // The failure is reported on stdout and not thrown, so the output has to be captured.
    testing::internal::CaptureStdout();
    store_custom_ranges(file, "Cam", ranges);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Error saving custom ranges to cam_config.json: ", 0), 0u) << out;
    // Text that cannot be parsed must survive the failed store unchanged.
    EXPECT_EQ(read_text(file), "{broken");
}

} // namespace
} // namespace lumivane::camera_control
