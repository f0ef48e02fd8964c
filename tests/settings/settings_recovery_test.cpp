// Settings files with a value or a whole file that cannot be read, through the
// window's start-up read and a later save: nothing else the user saved is lost.
#include "settings/settings_file.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace lumivane;
using lumivane::test::TempDir;
using Json = nlohmann::ordered_json;

namespace {

// What the user saved, each value in the form the program writes it back.
const char* const saved_text = R"({
    "Hide_Intro_Popup": true,
    "From_Elsewhere": {"note": "caf\u00e9", "list": [1, 2.5, []]},
    "Camera_Profiles": {"HD Webcam": {"CAP_PROP_GAIN": 70.0, "AutoExp": 0}},
    "Gamma": 1.25,
    "Unread_Amount": 12.0,
    "Blur Amount": 12.0,
    "Soft Zoom": 1.5,
    "Edge Thick": 2.0,
    "CamName": "HD Webcam",
    "Hist_Log": true,
    "BRB_Text_Size": 30.0,
    "QT_Preset_0": "Back soon",
    "Overlay_Path": "/home/ana/Pictures/frame.png",
    "Node_Editor_Geometry": "810x600+480+30"
})";

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Changes only the first match. "12.0" occurs twice in saved_text, and the first is the value of
// Unread_Amount, so Blur Amount keeps its number. A search text that is not found is reported as a
// failure.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// One start of the program on a given settings file. `dir` has to be declared before `file`, whose
// initializer uses its path.
struct Start {
    TempDir dir;
    std::filesystem::path file = dir.path() / settings::quicksave_file_name;
    shell::Lumivane lv;
    std::string console;

    // The file is written and the paths are set before the first step runs, because the steps read
    // them. Only the four listed steps are run, in this order.
    explicit Start(const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
        lv.appdata_path = dir.path();
        lv.settings_file = file;
        lv.current_cam_name = "HD Webcam";
        testing::internal::CaptureStdout();
        // The construction steps that read the settings file and build what saves it.
        using Step = shell::Lumivane::BootStep;
        for (Step step : {Step::Splash, Step::Settings, Step::MediaState, Step::ControlPanel})
            lv.run_step(step);
        console = testing::internal::GetCapturedStdout();
    }
    // Counts lines, not occurrences. The key is searched with its quotes, so a longer key that
    // merely contains it does not match.
    int lines_naming(const std::string& key) const {
        int n = 0;
        std::istringstream in(console);
        for (std::string line; std::getline(in, line);)
            n += line.find("\"" + key + "\"") != std::string::npos;
        return n;
    }
    // Adds the output of the save to that of the start, so lines_naming() would count both from
    // then on. The result is read back from the disk and shows what was really written.
    Json save() {
        testing::internal::CaptureStdout();
        const bool ok = lv.save_settings(false);
        console += testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << console;
        return settings::load_settings(file, false);
    }
};

} // namespace

TEST(SettingsRecovery, AValueThatCannotBeReadTakesItsDefaultAndTheSaveKeepsEverythingElse) {
    const Json saved = Json::parse(saved_text);
    struct Case {
        const char* what;
        std::string text;
        const char* key; // the value that cannot be read
        Json read;       // what the start-up read holds for it
        Json written;    // what the next save writes for it
        int lines;       // console lines naming it: one where it is read or dropped
    } cases[] = {
        // The reader that takes the number reports it; its text stays for the save.
        {"a number beyond a double",
         replace(saved_text, "\"Edge Thick\": 2.0", "\"Edge Thick\": 1e400"), "Edge Thick", "1e400",
         "1e400", 1},
        {"a number beyond a double that nothing reads", replace(saved_text, "12.0", "-1e400"),
         "Unread_Amount", "-1e400", "-1e400", 0},
        {"a lone surrogate", replace(saved_text, "/home/ana/Pictures/frame.png", R"(\ud800)"),
         "Overlay_Path", nullptr, "", 1},
        {"a lone surrogate in a kept text", replace(saved_text, "810x600", R"(810\udc00)"),
         "Node_Editor_Geometry", nullptr, nullptr, 1},
    };
    for (const auto& c : cases) {
        Start s(c.text);
        // The fallback "absent" tells a key that is missing from one that is present and null.
        EXPECT_EQ(s.lv.saved_settings.value(c.key, Json("absent")), c.read) << c.what;
        if (std::string(c.key) == "Edge Thick") {
            // 1.0 is the default and differs from the 2.0 in saved_text, so neither the old value
            // nor a clamped huge one can pass here.
            EXPECT_EQ(s.lv.inputs.subject_edges.load()->edge_thick, 1.0) << "the default is used";
        }
        // Checked before the save, so only lines from the start are counted. The number that
        // nothing reads has no reader to report it and therefore expects 0.
        EXPECT_EQ(s.lines_naming(c.key), c.lines) << c.what << "\n" << s.console;
        EXPECT_EQ(s.console.find("Failed to load settings"), std::string::npos) << s.console;

        const Json back = s.save();
        // Includes keys such as From_Elsewhere and its nested list, which have to come back
        // unchanged.
        for (const auto& [key, value] : saved.items()) {
            if (key == c.key)
                continue;
            EXPECT_EQ(back.value(key, Json("absent")), value) << c.what << ": " << key;
        }
        // The two numbers return as the texts they were kept as. Overlay_Path is written with its
        // empty default, while the unreadable Node_Editor_Geometry stays null.
        EXPECT_EQ(back.value(c.key, Json("absent")), c.written) << c.what;
        // One bad value does not make the file unreadable, so no copy is set aside.
        EXPECT_FALSE(std::filesystem::exists(s.file.string() + ".unreadable")) << c.what;
    }
}

TEST(SettingsRecovery, BytesThatAreNotUtf8AreReadAsLatin1AndSavedAsTheirCharacters) {
    // E9 alone is not valid UTF-8. It is taken as the Latin-1 letter, which is C3 A9 in memory.
    Start s(replace(saved_text, "Back soon", "Caf\xE9 break"));
    EXPECT_EQ(s.lv.saved_settings["QT_Preset_0"], "Caf\xC3\xA9 break");
    const Json back = s.save();
    EXPECT_EQ(back["QT_Preset_0"], "Caf\xC3\xA9 break");
    // The raw string looks for the six characters of the escape: the writer stores the letter in
    // ASCII form, so the file no longer contains the stray byte.
    EXPECT_NE(read_all(s.file).find(R"("QT_Preset_0": "Caf\u00e9 break")"), std::string::npos);
    EXPECT_EQ(back["Gamma"], 1.25);
}

TEST(SettingsRecovery, AFileThatCannotBeReadIsKeptAsideAtTheSave) {
    // The deep list is put in front of Gamma inside an otherwise valid object, so nesting is the
    // only thing wrong with this text.
    const std::string deep = replace(saved_text, R"("Gamma": 1.25)",
                                     "\"Deep\": " + std::string(100'000, '[') +
                                         std::string(100'000, ']') + ", \"Gamma\": 1.25");
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"nested 100,000 levels deep", deep},
        {"truncated", std::string(saved_text).substr(0, 200)},
        {"a list at the top", "[" + std::string(saved_text) + "]"},
    };
    for (const auto& c : cases) {
        Start s(c.text);
        EXPECT_EQ(s.console.rfind("Failed to load settings: ", 0), 0u) << c.what << s.console;
        // The first 200 characters of saved_text still contain the complete Gamma entry, so this
        // shows that nothing read before the error is kept.
        EXPECT_FALSE(s.lv.saved_settings.contains("Gamma")) << c.what;
        EXPECT_EQ(read_all(s.file), c.text) << "the start-up leaves the file alone";

        const Json back = s.save();
        // The copy has to match the original byte for byte, since it is all that remains of the
        // user's settings after the save.
        EXPECT_EQ(read_all(s.file.string() + ".unreadable"), c.text) << c.what;
        EXPECT_NE(s.console.find("Kept the unreadable '" + s.file.string() + "' as '" +
                                 s.file.string() + ".unreadable'"),
                  std::string::npos)
            << c.what << "\n"
            << s.console;
        // The name cannot come from the rejected file; Start gives the window the same camera
        // name.
        EXPECT_EQ(back["CamName"], "HD Webcam") << "the new file is whole: " << c.what;
    }
}
