/*
 * These GoogleTest cases pin how a settings document is written and read back as JSON text, how
 * single stored values are converted, and how documents are merged, saved and turned into a plan
 * for applying. Each test builds its own documents and compares exact results, often including key
 * order, so a changed default, rounding rule or order shows up here. The helpers at the top turn a
 * file, a document's keys or the reported bad values into something that can be compared. The
 * tests share no mutable state and can run in any order.
 */
#include "comma_locale.h"
#include "plan_values.h"
#include "settings/apply_plan.h"
#include "settings/settings_merge.h"
#include "settings/settings_save.h"
#include "settings/settings_values.h"
#include "settings/settings_writer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace lumivane::settings;
using lumivane::test::edge_values;
using lumivane::test::TempDir;

namespace {

// Reads in binary so that line endings are compared byte for byte. A file that cannot be opened
// gives an empty string rather than an error.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns keys in the order the document iterates them. The lists expected below are not
// alphabetical, so these checks hold only while Json keeps insertion order.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items())
        out.push_back(k);
    return out;
}

// Records the key of each bad value in the order reported, duplicates included, so a key reported
// twice would fail a comparison. The callback captures this object by pointer, so the object must
// stay in place and outlive every use of the sink.
struct Reports {
    std::vector<std::string> keys;
    BadValueReport sink() {
        return [this](std::string_view key, std::string_view, std::string_view) {
            keys.emplace_back(key);
        };
    }
};

// The order matters: known effects that a document leaves out are expected after its own entries,
// in this sequence.
const std::vector<std::string> kFilters = {"Palette", "VHS", "Edge Subject"};

} // namespace

// ---- writer ------------------------------------------------------------------

TEST(SettingsWriter, FormatOfNestedValuesNumbersAndText) {
    // Each entry covers one formatting rule. A whole-valued double keeps its ".0", exponents have
    // a sign and at least two digits, and NaN becomes null.
    Json doc = Json::object();
    doc["Gamma"] = 3.0;
    doc["Logo_W"] = 188;
    doc["Small"] = 0.00001;
    doc["Big"] = 1e16;
    doc["Tenth"] = 0.1;
    doc["Flag"] = true;
    doc["Empty"] = Json::object();
    doc["None"] = Json::array();
    doc["CamName"] = "Caméra \"HD\"\t\x7f\xF0\x9F\x98\x80";
    doc["Nested"] = {{"a", Json::array({1, 2.5})}};
    doc["Bad"] = std::nan("");
    // Lines end in CRLF, nesting indents by four spaces, empty containers stay on one line and
    // nothing follows the last brace. Text is written as pure ASCII: DEL is escaped too, and the
    // four-byte character becomes the surrogate pair d83d, de00.
    const std::string expected =
        "{\r\n"
        "    \"Gamma\": 3.0,\r\n"
        "    \"Logo_W\": 188,\r\n"
        "    \"Small\": 1e-05,\r\n"
        "    \"Big\": 1e+16,\r\n"
        "    \"Tenth\": 0.1,\r\n"
        "    \"Flag\": true,\r\n"
        "    \"Empty\": {},\r\n"
        "    \"None\": [],\r\n"
        "    \"CamName\": \"Cam\\u00e9ra \\\"HD\\\"\\t\\u007f\\ud83d\\ude00\",\r\n"
        "    \"Nested\": {\r\n"
        "        \"a\": [\r\n"
        "            1,\r\n"
        "            2.5\r\n"
        "        ]\r\n"
        "    },\r\n"
        "    \"Bad\": null\r\n"
        "}";
    EXPECT_EQ(settings_text(doc), expected);
    // What is written reads back as the same document (non-finite aside).
    Json back = parse_settings_text(expected);
    EXPECT_EQ(back["CamName"], doc["CamName"]);
    EXPECT_EQ(back["Nested"], doc["Nested"]);
}

// Bare NaN and Infinity are not valid JSON, so a strict parser would reject this whole text. The
// reader has to accept them and give null, also inside arrays and with a minus sign.
TEST(SettingsWriter, ForeignNonFiniteNumbersReadAsNull) {
    Json doc = parse_settings_text(
        R"({"A": NaN, "B": [Infinity, -Infinity], "C": "NaN and Infinity", "D": 1})");
    EXPECT_TRUE(doc["A"].is_null());
    EXPECT_TRUE(doc["B"][0].is_null());
    EXPECT_TRUE(doc["B"][1].is_null());
    // The same words inside a string must survive, so the replacement has to know where strings
    // begin and end.
    EXPECT_EQ(doc["C"], "NaN and Infinity");
    EXPECT_EQ(doc["D"], 1);
}

TEST(SettingsWriter, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    auto target = dir.path() / "quicksave-settings.json";
    write_settings_file(target, Json{{"Mirror", true}});
    const std::string before = read_all(target);

    // A missing folder, and a profile the user made read-only.
    EXPECT_THROW(write_settings_file(dir.path() / "gone" / "x.json", Json::object()),
                 std::runtime_error);
    ::chmod(target.c_str(), 0444);
    // Root passes over file permission bits, so the refusal can only be checked as another user.
    if (::geteuid() != 0) {
        try {
            write_settings_file(target, Json{{"Mirror", false}});
            ADD_FAILURE() << "a read-only file was replaced";
        } catch (const std::runtime_error& e) {
            // The message is checked as well as the type, which is why this uses try and catch.
            // Replacing a file by rename depends on the folder's permissions, not the target's
            // mode, so a writer working that way must test the target itself to refuse here.
            EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos);
        }
        EXPECT_EQ(read_all(target), before);
    }
    ::chmod(target.c_str(), 0644);
    // No temporary files are left behind.
    int files = 0;
    // Counts regular files directly in the folder; the single one expected is the settings file
    // itself.
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// ---- values --------------------------------------------------------------------

TEST(SettingsValues, NumberParsing) {
    struct Case {
        Json in;
        std::optional<double> out;
    };
    // Booleans count as 1 and 0, and text counts if all of it, apart from surrounding spaces, is a
    // finite number. "1.5x" therefore gives nothing rather than 1.5.
    const std::vector<Case> cases = {
        {0.5, 0.5},           {3, 3.0},    {true, 1.0},    {false, 0.0},  {"0.5", 0.5},
        {" -12.5 ", -12.5},   {"+4", 4.0}, {"1e2", 100.0}, {"abc", {}},   {"", {}},
        {"1.5x", {}},         {"nan", {}}, {"inf", {}},    {nullptr, {}}, {Json::array({1}), {}},
        {Json::object(), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_number(c.in), c.out) << c.in.dump();
    // The C parsing functions follow the locale's decimal sign and would stop at the point in
    // "0.5". Running the same table again shows that stored numbers do not depend on the user's
    // locale.
    lumivane::test::CommaDecimalLocale comma;
    LUMIVANE_REQUIRE_COMMA_LOCALE(comma);
    for (const auto& c : cases)
        EXPECT_EQ(to_number(c.in), c.out) << c.in.dump() << " under a comma locale";
    // A leading plus is allowed, but dropping it and parsing the rest would turn this text into
    // -4. Only one sign may be accepted.
    EXPECT_EQ(to_number("+-4"), std::nullopt);
}

TEST(SettingsValues, ColourParsingAndText) {
    struct Case {
        Json in;
        std::optional<std::array<int, 3>> bgr;
    };
    // Text is in red, green, blue order and the result is reversed, so "#FF8000" gives 0, 128,
    // 255. Repeated hashes are dropped. The last pair may be a single digit, so "#12345" ends in
    // blue 5, and a seventh digit is ignored. Four digits leave nothing for blue and fail.
    const std::vector<Case> cases = {
        {"#ADADAD", std::array{173, 173, 173}},
        {"#FF8000", std::array{0, 128, 255}},
        {"#1a2B3c", std::array{60, 43, 26}},
        {"##102030", std::array{48, 32, 16}},
        {"#12345", std::array{5, 52, 18}},
        {"#1234567", std::array{86, 52, 18}},
        {"#1234", {}},
        {"red", {}},
        {"#GG0000", {}},
        {42, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_hex_colour_bgr(c.in), c.bgr) << c.in.dump();
    // The way back reverses the order again and writes lower case: 255, 230, 100 become ff, e6,
    // 64.
    EXPECT_EQ(colour_text_bgr({100, 230, 255}), "#ffe664");
    EXPECT_EQ(colour_text_bgr({144, 255, 144}), "#90ff90");
}

TEST(SettingsValues, BroadcastModeTable) {
    struct Case {
        std::string stored, mode;
        bool spout_on, spout_en, live_on, live_en;
    };
    // The match is case-sensitive: "spout" keeps its text as the mode but gets the same switches
    // as the virtual camera.
    const std::vector<Case> cases = {
        {"Spout", "Spout", true, true, false, false},
        {"Virtual Cam", "Virtual Cam", false, true, false, true},
        // Opens no window of its own: shown and used as the virtual camera.
        {"Live Window", "Virtual Cam", false, true, false, true},
        {"spout", "spout", false, true, false, true},
    };
    for (const auto& c : cases) {
        OutputSwitches s = output_switches_for(c.stored);
        EXPECT_EQ(s.broadcast_mode, c.mode) << c.stored;
        EXPECT_EQ(s.spout_on, c.spout_on) << c.stored;
        EXPECT_EQ(s.spout_enabled, c.spout_en) << c.stored;
        EXPECT_EQ(s.live_on, c.live_on) << c.stored;
        EXPECT_EQ(s.live_enabled, c.live_en) << c.stored;
    }
}

// ---- merge ---------------------------------------------------------------------

TEST(SettingsMerge, KeyOrderCameraMapsAndTrustKeys) {
    Json saved = Json::parse(R"({
        "Mirror": false,
        "Script_Trust_Accepted": false,
        "Camera_Profiles": {"Cam A": {"CAP_PROP_GAIN": 10, "AutoExp": 1},
                            "Cam B": {"CAP_PROP_GAIN": 20, "AutoExp": 0}},
        "filters": {"VHS": true, "Palette": false},
        "Gamma": 1.0
    })");
    Json incoming = Json::parse(R"({
        "Gamma": 2.0,
        "New_Key": "x",
        "Qand_Trust_Accepted": true,
        "Script_Trust_Accepted": true,
        "Camera_Profiles": {"Cam B": {"CAP_PROP_GAIN": 99}, "Cam C": {"AutoExp": 1}},
        "Interrogation_Results": {"Cam C": ["640x480 30fps YUYV"]},
        "filters": {"VHS": false}
    })");
    merge_settings(saved, incoming);

    // Keys already stored keep their places even when their values change; new ones follow in the
    // incoming order.
    EXPECT_EQ(keys_of(saved),
              (std::vector<std::string>{"Mirror", "Script_Trust_Accepted", "Camera_Profiles",
                                        "filters", "Gamma", "New_Key", "Interrogation_Results"}));
    EXPECT_EQ(saved["Gamma"], 2.0);
    // Trust cannot be imported. An incoming true neither overrides the stored false nor adds a
    // trust key that was not stored.
    EXPECT_EQ(saved["Script_Trust_Accepted"], false);
    EXPECT_FALSE(saved.contains("Qand_Trust_Accepted"));
    // Per camera: A kept, B replaced whole, C added.
    EXPECT_EQ(saved["Camera_Profiles"]["Cam A"]["CAP_PROP_GAIN"], 10);
    // The stored AutoExp of this camera is gone, because profiles are merged per camera and not
    // per property.
    EXPECT_EQ(saved["Camera_Profiles"]["Cam B"], Json({{"CAP_PROP_GAIN", 99}}));
    EXPECT_EQ(keys_of(saved["Camera_Profiles"]),
              (std::vector<std::string>{"Cam A", "Cam B", "Cam C"}));
    EXPECT_EQ(saved["Interrogation_Results"]["Cam C"][0], "640x480 30fps YUYV");
    // Other maps are taken whole.
    EXPECT_EQ(saved["filters"], Json({{"VHS", false}}));

    // A document that is not an object must be rejected before anything is changed, so the stored
    // settings stay exactly as they were.
    Json before = saved;
    EXPECT_THROW(merge_settings(saved, Json::array({1, 2})), std::invalid_argument);
    EXPECT_EQ(saved, before);

    // Export drops the trust key but keeps the camera profiles.
    Json exported = settings_for_export(saved);
    EXPECT_FALSE(exported.contains("Script_Trust_Accepted"));
    EXPECT_TRUE(exported.contains("Camera_Profiles"));
}

// ---- save ----------------------------------------------------------------------

TEST(SettingsSave, UpdatesInPlaceAddsInTableOrderAndRounds) {
    Json saved = Json::parse(R"({
        "Unknown_Key": [1, 2],
        "Mirror": 1,
        "Hide_Intro_Popup": true,
        "Face_Mask_Scale": 1.5,
        "Rec_Path": "/home/u/rec",
        "Camera_Profiles": {"Other Cam": {"AutoExp": 0}}
    })");
    SaveInput in;
    in.produced = {{"Performance_Mode", 1}, {"AI_W", 640},           {"AI_H", 360},
                   {"Mirror", true},        {"BRB_Text_Size", 24.0}, {"Loaded_Qand_Path", nullptr}};
    // The repeated name is deliberate. The two values round to 0.66 and 0.68, so the result shows
    // which entry won.
    in.sliders = {{"Gamma", 3}, {"Blur Amount", 0.655}, {"Hue", 1.234}, {"Blur Amount", 0.675}};
    in.camera.cam_name = "Cam A";
    in.camera.hw = {{"CAP_PROP_GAIN", 70.4}};
    in.camera.auto_exp = 1;
    Json out = build_saved_dict(saved, in);

    auto keys = keys_of(out);
    ASSERT_GE(keys.size(), 10u);
    // Stored keys hold their positions, including one the program does not know, and updates
    // happen in place.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
              (std::vector<std::string>{"Unknown_Key", "Mirror", "Hide_Intro_Popup",
                                        "Face_Mask_Scale", "Rec_Path", "Camera_Profiles"}));
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 6, keys.begin() + 12),
              (std::vector<std::string>{"Interrogation_Results", "Gamma", "Blur Amount", "Hue",
                                        "Performance_Mode", "AI_W"}));
    EXPECT_EQ(out["Unknown_Key"], Json::array({1, 2}));
    EXPECT_EQ(out["Mirror"], true);
    EXPECT_EQ(out["Face_Mask_Scale"], 1.5); // no 3D tab: the stored value stays
    EXPECT_EQ(out["Rec_Path"], "/home/u/rec");
    // Compared as text because Json treats 3 and 3.0 as equal; only the text shows that the slider
    // is stored as a floating-point number.
    EXPECT_EQ(settings_text(out["Gamma"]), "3.0");
    EXPECT_EQ(out["Blur Amount"], 0.68); // the last of the twins stands
    EXPECT_EQ(out["Hue"], 1.23);
    EXPECT_EQ(out["Logo_W"], 188); // no source: the document default
    EXPECT_FALSE(out.contains("Logo_X"));
    EXPECT_FALSE(out.contains("QT_Preset_0"));
    // A produced null is stored as empty text, not as null.
    EXPECT_EQ(out["Loaded_Qand_Path"], "");
    EXPECT_EQ(out["Camera_Profiles"]["Other Cam"], Json({{"AutoExp", 0}}));
    // The hardware values and the exposure switch arrive as separate fields and are joined into
    // one profile under the camera's name.
    EXPECT_EQ(out["Camera_Profiles"]["Cam A"], Json({{"CAP_PROP_GAIN", 70.4}, {"AutoExp", 1}}));
    EXPECT_EQ(keys_of(out).back(), "Loaded_Qand_Path");
    // The input is a copy: the stored dictionary is untouched.
    EXPECT_FALSE(saved["Camera_Profiles"].contains("Cam A"));

    // An input with nothing filled in must throw, rather than yield a document made of defaults.
    SaveInput no_panel;
    EXPECT_THROW(build_saved_dict(saved, no_panel), std::runtime_error);
}

// ---- apply plan ------------------------------------------------------------------

TEST(SettingsApplyPlan, EmptyDocumentGivesTheDefaults) {
    Reports r;
    ApplyPlan p = make_apply_plan(Json::object(), Json::object(), kFilters, r.sink());
    // An absent key is not a bad value, so falling back to a default for it reports nothing.
    EXPECT_TRUE(r.keys.empty());
    EXPECT_FALSE(p.performance_on);
    EXPECT_FALSE(p.output);
    ASSERT_TRUE(p.filters); // no map anywhere: every effect off
    EXPECT_EQ(p.filters->size(), 3u);
    EXPECT_EQ(edge_values(p), (std::array<double, 5>{1.5, 0.5, 50.0, 150.0, 1.0}));
    EXPECT_EQ(p.edge_color_bgr, (std::array<int, 3>{173, 173, 173}));
    EXPECT_EQ(p.text(Control::QtPreset0), "Be right back...");
    EXPECT_EQ(p.number(Control::LogoW), 188);
    EXPECT_EQ(p.number(Control::LogoH), -1);
}

TEST(SettingsApplyPlan, WhereEachGroupReadsFrom) {
    // Merged holds what an earlier save left; the applied document only some.
    Json merged = Json::parse(R"({"filters": {"VHS": true}, "Performance_Mode": 0,
                                  "Broadcast_Mode": "Spout", "Edge Sigma": 4.0, "Mirror": 1})");
    Json applied = Json::parse(R"({"Mirror": 1})");
    ApplyPlan p = make_apply_plan(merged, applied, kFilters, {});
    EXPECT_TRUE(p.flag(Control::Mirror));
    EXPECT_FALSE(p.performance_on); // only when the applied document names it
    EXPECT_FALSE(p.output);
    EXPECT_FALSE(p.filters); // the running switches stay
    // The 4.0 in the merged document is not used: a key absent from the applied document gives the
    // default.
    EXPECT_EQ(edge_values(p)[0], 1.5);

    applied = Json::parse(R"({"Performance_Mode": 0, "Broadcast_Mode": "Live Window",
                              "filters": {"Extra": true, "Palette": 1}})");
    p = make_apply_plan(merged, applied, kFilters, {});
    EXPECT_EQ(p.performance_on, false);
    ASSERT_TRUE(p.output);
    EXPECT_EQ(p.output->broadcast_mode, "Virtual Cam");
    ASSERT_TRUE(p.filters);
    // The document's own entries come first, in its order, even one outside the known list. Known
    // effects it does not name are then added as off, so VHS is off here although the merged
    // document has it on.
    EXPECT_EQ(*p.filters,
              (std::vector<std::pair<std::string, bool>>{
                  {"Extra", true}, {"Palette", true}, {"VHS", false}, {"Edge Subject", false}}));
}

TEST(SettingsApplyPlan, BadValuesFallBackOnceEachAndNumbersAreClamped) {
    Json doc = Json::parse(R"({
        "Mirror": "yes",
        "Edge Sigma": 99,
        "Edge Smooth": "0.25",
        "Edge Min": [1],
        "Eye_Color_BGR": [300, -5, 12.7],
        "BRB_Text_Color": "green",
        "Face_Mask_Color": [2.0, 0.5, null],
        "Edge_Color_Hex": "red",
        "Logo_W": "wide",
        "BG_Path": 5,
        "filters": {"VHS": "on"},
        "Performance_Mode": "fast"
    })");
    Reports r;
    ApplyPlan p = make_apply_plan(doc, doc, kFilters, r.sink());
    EXPECT_FALSE(p.flag(Control::Mirror));
    // A number out of range is pulled to the nearest limit, 99 to 5.0, and is not reported. Only
    // values that cannot be read count as bad.
    EXPECT_EQ(edge_values(p)[0], 5.0);
    EXPECT_EQ(edge_values(p)[1], 0.25);
    EXPECT_EQ(edge_values(p)[2], 50.0);
    // Components are clamped to 0 to 255 and lose their fraction: 300 becomes 255, -5 becomes 0
    // and 12.7 becomes 12.
    EXPECT_EQ(p.bgr(Control::EyeColorBgr), (std::array<int, 3>{255, 0, 12}));
    EXPECT_EQ(p.bgr(Control::BrbTextColor), (std::array<int, 3>{144, 255, 144}));
    // One unreadable component rejects the whole triple, so stored and default components are
    // never mixed in this colour.
    EXPECT_EQ(p.fractions(Control::FaceMaskColor), (std::array<double, 3>{0.12, 0.4, 0.55}));
    EXPECT_EQ(p.text(Control::EdgeColorHex), "red"); // the swatch may still take a colour name
    EXPECT_EQ(p.edge_color_bgr, (std::array<int, 3>{173, 173, 173}));
    EXPECT_EQ(p.number(Control::LogoW), 188);
    EXPECT_EQ(p.text(Control::BgPath), "");
    // Unreadable text turns this switch on, unlike Mirror above, which falls back to off; both are
    // reported.
    EXPECT_EQ(p.performance_on, true);
    // The order is that in which the plan reads its values, not that of the document, so moving a
    // read inside make_apply_plan changes this list. An entry in the filter map is reported with
    // its map's name in front.
    EXPECT_EQ(r.keys, (std::vector<std::string>{
                          "Mirror", "Performance_Mode", "filters/VHS", "Face_Mask_Color",
                          "BRB_Text_Color", "Edge_Color_Hex", "Edge Min", "BG_Path", "Logo_W"}));
}

TEST(SettingsApplyPlan, SliderValues) {
    Json doc = Json::parse(R"({"A": 0.675, "B": 0.125, "C": 1.234, "D": "0.5", "E": true,
                               "F": "abc", "G": null})");
    Reports r;
    EXPECT_EQ(slider_value(doc, "A", r.sink()), 0.68);
    // 0.125 is exact in binary and so a true tie, which goes to the even digit: 0.12. Rounding
    // halves away from zero would give 0.13.
    EXPECT_EQ(slider_value(doc, "B", r.sink()), 0.12);
    EXPECT_EQ(slider_value(doc, "C", r.sink()), 1.23);
    EXPECT_EQ(slider_value(doc, "D", r.sink()), 0.5);
    EXPECT_EQ(slider_value(doc, "E", r.sink()), 1.0);
    // Unlike the plan's controls, a slider has no default to fall back on here: unreadable, null
    // and missing values all give nothing. Only the unreadable one is reported.
    EXPECT_EQ(slider_value(doc, "F", r.sink()), std::nullopt);
    EXPECT_EQ(slider_value(doc, "G", r.sink()), std::nullopt);
    EXPECT_EQ(slider_value(doc, "Missing", r.sink()), std::nullopt);
    // A null reads as absent, silently, like every other stored value.
    EXPECT_EQ(r.keys, (std::vector<std::string>{"F"}));
}
