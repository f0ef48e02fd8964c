#include "settings/lenient_reader.h"
#include "settings/settings_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace lumivane::settings;
using lumivane::test::TempDir;

namespace {
void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}
std::string load_output(const std::filesystem::path& p, bool announce, Json* out = nullptr) {
    testing::internal::CaptureStdout();
    Json d = load_settings(p, announce);
    if (out)
        *out = d;
    return testing::internal::GetCapturedStdout();
}
} // namespace

TEST(SettingsLoad, MissingFilePrintsNothingAndGivesEmptyDictionary) {
    TempDir dir;
    Json d;
    EXPECT_EQ(load_output(dir.path() / quicksave_file_name, true, &d), "");
    EXPECT_TRUE(d.is_object());
    EXPECT_TRUE(d.empty());
}

TEST(SettingsLoad, ValidFileAnnouncesOnlyOnTheSecondLoad) {
    TempDir dir;
    const auto file = dir.path() / quicksave_file_name;
    write(file, R"({"Mirror": true, "Logo_W": 200, "filters": {"Blur": true}})");
    Json d;
    EXPECT_EQ(load_output(file, false, &d), "");
    EXPECT_EQ(d["Logo_W"], 200);
    EXPECT_EQ(load_output(file, true, &d),
              "SUCCESS: Loaded QuickSave settings from " + file.string() + ".\n");
    // Key order survives, as the settings files expect.
    EXPECT_EQ(d.begin().key(), "Mirror");
}

TEST(SettingsLoad, BrokenFilesPrintTheFailureLineEachLoadAndGiveEmptyDictionary) {
    TempDir dir;
    const auto file = dir.path() / quicksave_file_name;
    for (const char* text : {"{\"Mirror\": tru", "[1, 2, 3]", "", "\"text\""}) {
        write(file, text);
        Json d = Json::object();
        const std::string first = load_output(file, false, &d);
        EXPECT_EQ(first.rfind("Failed to load settings: ", 0), 0u) << text;
        EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << text;
        EXPECT_TRUE(d.empty()) << text;
        EXPECT_EQ(load_output(file, true), first) << "the second load reports the same";
    }
    // Repaired: the next start announces it.
    write(file, "{}");
    EXPECT_EQ(load_output(file, true).rfind("SUCCESS: Loaded QuickSave settings from ", 0), 0u);
}

TEST(SettingsLoad, AFolderInPlaceOfTheFileIsAFailureNotACrash) {
    TempDir dir;
    const auto file = dir.path() / quicksave_file_name;
    std::filesystem::create_directory(file);
    EXPECT_EQ(load_output(file, true).rfind("Failed to load settings: ", 0), 0u);
}

TEST(LenientReader, TypedReadsWithDefaultsClampsAndOneLinePerBadKey) {
    const Json d = Json::parse(R"({
        "b_ok": true, "b_num": 1, "b_bad": "yes",
        "n_ok": 2.5, "n_high": 99, "n_bad": "x", "n_null": null,
        "i_ok": 7, "i_frac": 7.9, "i_bad": [1],
        "s_ok": "abc", "s_bad": 5,
        "c_ok": [300, -4, 12.7], "c_short": [1, 2], "c_bad": ["a", 1, 2],
        "o_ok": {"k": 1}, "o_bad": 3
    })");
    std::vector<std::string> lines;
    LenientReader r(d, "Settings: ");
    r.set_sink([&](const std::string& l) { lines.push_back(l); });

    EXPECT_TRUE(r.get_bool("b_ok", false));
    EXPECT_TRUE(r.get_bool("b_num", false));
    EXPECT_FALSE(r.get_bool("b_bad", false));
    EXPECT_TRUE(r.get_bool("absent", true));
    EXPECT_DOUBLE_EQ(r.get_number("n_ok", 0, 0, 10), 2.5);
    EXPECT_DOUBLE_EQ(r.get_number("n_high", 0, 0, 10), 10);
    EXPECT_DOUBLE_EQ(r.get_number("n_bad", 1.0), 1.0);
    EXPECT_DOUBLE_EQ(r.get_number("n_null", 4.0), 4.0);
    EXPECT_EQ(r.get_int("i_ok", 0), 7);
    EXPECT_EQ(r.get_int("i_frac", 0), 7);
    EXPECT_EQ(r.get_int("i_bad", 3), 3);
    EXPECT_EQ(r.get_string("s_ok", ""), "abc");
    EXPECT_EQ(r.get_string("s_bad", "def"), "def");
    EXPECT_EQ(r.get_color("c_ok", {1, 2, 3}), (std::array<int, 3>{255, 0, 12}));
    EXPECT_EQ(r.get_color("c_short", {1, 2, 3}), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(r.get_color("c_bad", {1, 2, 3}), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(r.get_object("o_ok")["k"], 1);
    EXPECT_TRUE(r.get_object("o_bad").empty());

    // Absent, null and clamped values are silent; each malformed one is named once.
    ASSERT_EQ(lines.size(), 7u);
    const char* named[] = {"b_bad", "n_bad", "i_bad", "s_bad", "c_short", "c_bad", "o_bad"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("Settings: \"" + std::string(named[i]) + "\"", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("using the default"), std::string::npos);
    }
    EXPECT_NE(lines[1].find("using the default 1.0"), std::string::npos) << lines[1];
}

TEST(LenientReader, HugeNumbersAreClampedNotWrapped) {
    const Json d = Json::parse(R"({"c": [1e300, -1e300, 1e19], "i": 1e300, "n": -1e300})");
    std::vector<std::string> lines;
    LenientReader r(d, "Settings: ");
    r.set_sink([&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(r.get_color("c", {1, 2, 3}), (std::array<int, 3>{255, 0, 255}));
    EXPECT_EQ(r.get_int("i", 4, 0, 100), 4) << "too large to be a whole number";
    EXPECT_DOUBLE_EQ(r.get_number("n", 1.0, -5.0, 5.0), -5.0);
    EXPECT_EQ(lines.size(), 1u);
}

TEST(LenientReader, ANonObjectReadsAsEmpty) {
    const Json list = Json::parse("[1, 2]");
    LenientReader r(list, "Settings: ");
    EXPECT_FALSE(r.has("0"));
    EXPECT_EQ(r.get_int("x", 5), 5);
}
