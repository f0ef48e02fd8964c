/*
 * Checks how a camera's hardware profile is turned into JSON, merged into the settings file and
 * read back. One sample profile feeds the member, writer and recovery tests, so a change to it
 * alters what they expect. The tests that touch the disk seed cam_config.json in a temporary
 * directory with raw bytes, call the function under test and then compare either the bytes or the
 * parsed document.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "camera_control/camera_profiles.h"
#include "test_support.h"

namespace lumivane::camera_control {
namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

HardwareProfile sample() {
    HardwareProfile p;
    p.auto_exp = 1;
    p.exp_val = -6;
    // The repeated Blur Amount shows that the later value wins: 8 is dropped and 12.675 is written
    // as 12.68. Gamma has the same value in both lists because only csb_sets is rounded to two
    // decimals, giving 1.23 there and 1.2345 in hw_settings.
    p.csb_sets = {{"Gamma", 1.2345}, {"Blur Amount", 8}, {"Blur Amount", 12.675}};
    p.hw_settings = {{"CAP_PROP_BRIGHTNESS", 128}, {"CAP_PROP_GAMMA", 1.2345}};
    return p;
}

TEST(CameraProfiles, MembersAsWritten) {
    // sample() does not set res_string, so the text expected for it comes from a default.
    const Json m = profile_members(sample());
    EXPECT_EQ(m.dump(),
              R"({"auto_exp":1,"exp_val":-6.0,"csb_sets":{"Gamma":1.23,"Blur Amount":12.68},)"
              R"("hw_settings":{"CAP_PROP_BRIGHTNESS":128.0,"CAP_PROP_GAMMA":1.2345},)"
              R"("res_string":"1280x720 30fps MJPG"})");
    EXPECT_EQ(profile_key("HD Webcam", 12), "HD Webcam_12");
}

// The profile save against each state the file can be in.
TEST(CameraProfiles, WriterAgainstEveryFileState) {
    struct Case {
        const char* what;
        std::optional<std::string> before; // none: no file
        bool written;
        const char* error_part;
    };
    const Case cases[] = {
        {"missing", std::nullopt, true, ""},
        {"valid with extra members",
         R"({"camera_name": "HD Webcam", "extra": [1, 2], "hardware_profiles": {"HD Webcam": {"custom_ranges": {}}, "HD Webcam_0": {"auto_exp": true, "kept": "yes"}}})",
         true, ""},
        {"damaged", "{\"hardware_profiles\": {", false, ""},
        {"a wrong type inside", R"({"hardware_profiles": [1, 2]})", false, "hardware_profiles"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto file = dir.path() / "cam_config.json";
        if (c.before)
            std::ofstream(file, std::ios::binary) << *c.before;
        const std::string error = save_hardware_profile(file, "HD Webcam_0", sample(), false);
        EXPECT_EQ(error.empty(), c.written) << c.what << ": " << error;
        // Searching for an empty error_part gives position 0, so rows without a required text pass
        // here whatever the error says.
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.what << ": " << error;
        if (!c.written) {
            EXPECT_EQ(read_all(file), *c.before) << c.what << ": left as it was";
            continue;
        }
        const std::string bytes = read_all(file);
        EXPECT_EQ(bytes.find("    \"hardware_profiles\""), bytes.find("\"hardware_profiles\"") - 4)
            << "indent of 4: " << bytes;
        EXPECT_NE(bytes.back(), '\n') << c.what;
        const Json doc = Json::parse(bytes);
        const Json& entry = doc["hardware_profiles"]["HD Webcam_0"];
        // The seeded entry holds true, which does not compare equal to the number 1, so the old
        // member must have been replaced.
        EXPECT_EQ(entry["auto_exp"], 1) << c.what;
        EXPECT_EQ(entry["csb_sets"]["Gamma"], 1.23);
        EXPECT_EQ(entry["hw_settings"]["CAP_PROP_GAMMA"], 1.2345);
        EXPECT_EQ(entry["res_string"], "1280x720 30fps MJPG");
        if (std::string(c.what) == "missing") {
            EXPECT_EQ(doc.size(), 1u) << "only the profiles";
        } else {
            EXPECT_EQ(doc["extra"], Json::parse("[1, 2]"));
            EXPECT_EQ(doc["camera_name"], "HD Webcam");
            EXPECT_EQ(entry["kept"], "yes");
            EXPECT_TRUE(doc["hardware_profiles"]["HD Webcam"].contains("custom_ranges"));
            EXPECT_EQ(doc.begin().key(), "camera_name") << "members keep their order";
        }
    }
}

TEST(CameraProfiles, ASaveTheUserAskedForKeepsTheDamagedFileAside) {
    test::TempDir dir;
    const auto file = dir.path() / "cam_config.json";
    std::ofstream(file, std::ios::binary) << "not json";
    EXPECT_FALSE(save_hardware_profile(file, "Cam_1", sample(), false).empty());
    EXPECT_EQ(read_all(file), "not json");
    // With the last argument true the same save succeeds on the same damaged file: the old bytes
    // end up under a name ending in .unreadable and a new document takes their place.
    EXPECT_EQ(save_hardware_profile(file, "Cam_1", sample(), true), "");
    EXPECT_EQ(read_all(file.string() + ".unreadable"), "not json");
    EXPECT_TRUE(Json::parse(read_all(file))["hardware_profiles"].contains("Cam_1"));
}

TEST(CameraProfiles, ReaderTakesTheEntryOfTheKey) {
    test::TempDir dir;
    const auto file = dir.path() / "cam_config.json";
    EXPECT_FALSE(read_profile_entry(file, "Cam_0").file_found);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(file, std::ios::binary)
        << R"({"hardware_profiles": {"Cam_0": {"csb_sets": {"Gamma": 1.5}}, "Cam_1": 3}})";
    EntryRead r = read_profile_entry(file, "Cam_0");
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.entry["csb_sets"]["Gamma"], 1.5);
    EXPECT_EQ(read_profile_entry(file, "Cam_7").entry, Json::object()) << "the index is in the key";
    // Cam_1 holds the number 3, and an entry that is not an object is an error, while an absent
    // key just gives an empty object.
    EXPECT_TRUE(read_profile_entry(file, "Cam_1").error);
}

} // namespace
} // namespace lumivane::camera_control
