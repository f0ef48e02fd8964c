/*
 * Checks how settings travel between a file and memory: the load with its console lines, the typed
 * reads with their defaults and limits, the JSON parser, the writer, and the rescue of a file that
 * cannot be parsed. Tests of the load write a file into a temporary folder and compare both the
 * returned document and the captured stdout. RuleReader does the same for single values,
 * collecting the reports in a list. Damage is handled on two levels, and the tests keep them
 * apart: one bad value costs only that value, while broken syntax or too much nesting rejects the
 * whole text.
 */
#include "settings/controls.h"
#include "settings/json_reader.h"
#include "settings/settings_file.h"
#include "settings/settings_writer.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

using namespace lumivane::settings;
using lumivane::test::TempDir;

namespace {
// The stream is a temporary, so the file is flushed and closed when the statement ends and a load
// on the next line sees all of it. Earlier content is replaced.
void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}
// Returns what the load printed; the document itself goes to `out` if the caller wants it.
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
    // `d` started as null, so this shows that the load hands back an object and not an empty value
    // of another type.
    EXPECT_TRUE(d.is_object());
    EXPECT_TRUE(d.empty());
}

TEST(SettingsLoad, ValidFileAnnouncesOnlyOnTheSecondLoad) {
    TempDir dir;
    const auto file = dir.path() / quicksave_file_name;
    write(file, R"({"Mirror": true, "Logo_W": 200, "filters": {"Blur": true}})");
    Json d;
    // With `announce` false a good file is loaded in silence; the same file prints its line once
    // the flag is true.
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
    // Cut off in the middle of a word, a list, nothing at all, and a bare string. The second and
    // the fourth are valid JSON, but settings must be an object.
    for (const char* text : {"{\"Mirror\": tru", "[1, 2, 3]", "", "\"text\""}) {
        write(file, text);
        Json d = Json::object();
        const std::string first = load_output(file, false, &d);
        // rfind() with position 0 can match only at the start, so a result of 0 means "begins
        // with". Failures are printed even though `announce` is false here.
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
    // `announce` is true, so this also shows that no success line comes first.
    EXPECT_EQ(load_output(file, true).rfind("Failed to load settings: ", 0), 0u);
}

namespace {
// Reads `key` of `doc` by a rule of its own; each report becomes one line in
// the settings reader's form.
struct RuleReader {
    // Held by reference: the document has to outlive the reader.
    const Json& doc;
    std::vector<std::string> lines;
    // Without `lo` and `hi` the limits are infinite and nothing is clamped. The reports are
    // appended in the order of the reads, which the tests use to match them to keys.
    Json read(const char* key, Kind kind, Json fallback,
              double lo = -std::numeric_limits<double>::infinity(),
              double hi = std::numeric_limits<double>::infinity()) {
        ValueRule rule;
        rule.key = key;
        rule.kind = kind;
        rule.fallback = std::move(fallback);
        rule.lo = lo;
        rule.hi = hi;
        return read_stored(doc, rule,
                           [&](std::string_view k, std::string_view why, std::string_view def) {
                               lines.push_back("Settings: \"" + std::string(k) + "\" " +
                                               std::string(why) + "; using the default " +
                                               std::string(def));
                           })
            .value;
    }
};
} // namespace

TEST(StoredValues, TypedReadsWithDefaultsClampsAndOneLinePerBadKey) {
    const Json d = Json::parse(R"({
        "b_ok": true, "b_num": 1, "b_bad": "yes",
        "n_ok": 2.5, "n_high": 99, "n_bad": "x", "n_null": null,
        "i_ok": 7, "i_bad": [1],
        "s_ok": "abc", "s_bad": 5,
        "c_ok": [300, -4, 12.7], "c_short": [1, 2], "c_bad": ["a", 1, 2],
        "o_ok": {"k": 1}, "o_bad": 3
    })");
    RuleReader r{d};
    EXPECT_TRUE(flag_of(r.read("b_ok", Kind::Flag, false)));
    EXPECT_TRUE(flag_of(r.read("b_num", Kind::Flag, false)));
    EXPECT_FALSE(flag_of(r.read("b_bad", Kind::Flag, false)));
    EXPECT_TRUE(flag_of(r.read("absent", Kind::Flag, true)));
    EXPECT_DOUBLE_EQ(number_of(r.read("n_ok", Kind::Float, 0, 0, 10)), 2.5);
    // 99 lies above the upper limit of 10 and becomes 10. An out-of-range number is still a
    // number, so it is clamped and not replaced by the default 0.
    EXPECT_DOUBLE_EQ(number_of(r.read("n_high", Kind::Float, 0, 0, 10)), 10);
    EXPECT_DOUBLE_EQ(number_of(r.read("n_bad", Kind::Float, 1.0)), 1.0);
    // Null counts as "no value": the default 4.0 is used, and no line is added, unlike for the
    // text in n_bad.
    EXPECT_DOUBLE_EQ(number_of(r.read("n_null", Kind::Float, 4.0)), 4.0);
    EXPECT_EQ(r.read("i_ok", Kind::Int, 0), 7);
    EXPECT_EQ(r.read("i_bad", Kind::Int, 3), 3);
    EXPECT_EQ(text_of(r.read("s_ok", Kind::Text, "")), "abc");
    EXPECT_EQ(text_of(r.read("s_bad", Kind::Text, "def")), "def");
    // Each channel is treated alone: 300 is cut to 255, -4 is raised to 0, and 12.7 loses its
    // fraction and gives 12.
    EXPECT_EQ(bgr_of(r.read("c_ok", Kind::Colour, Json::array({1, 2, 3}), 0, 255)),
              (std::array<int, 3>{255, 0, 12}));
    // A colour with a missing or non-numeric channel falls back as a whole; its usable channels
    // are not mixed with the default.
    EXPECT_EQ(bgr_of(r.read("c_short", Kind::Colour, Json::array({1, 2, 3}), 0, 255)),
              (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(bgr_of(r.read("c_bad", Kind::Colour, Json::array({1, 2, 3}), 0, 255)),
              (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(r.read("o_ok", Kind::Map, Json::object())["k"], 1);
    EXPECT_TRUE(r.read("o_bad", Kind::Map, Json::object()).empty());

    // Absent, null and clamped values are silent; each malformed one is named once.
    ASSERT_EQ(r.lines.size(), 7u);
    // In the order of the reads above. The size check before it stops the test if there are more
    // lines than names, so the loop stays inside this array.
    const char* named[] = {"b_bad", "n_bad", "i_bad", "s_bad", "c_short", "c_bad", "o_bad"};
    for (size_t i = 0; i < r.lines.size(); ++i)
        EXPECT_EQ(r.lines[i].rfind("Settings: \"" + std::string(named[i]) + "\"", 0), 0u)
            << r.lines[i];
    EXPECT_NE(r.lines[1].find("using the default 1.0"), std::string::npos) << r.lines[1];
}

TEST(StoredValues, HugeNumbersAreClampedNotWrappedAndANonObjectReadsAsEmpty) {
    const Json d = Json::parse(R"({"c": [1e300, -1e300, 1e19], "i": 1e300, "n": -1e300})");
    RuleReader r{d};
    // 1e19 does not fit a signed 64-bit integer, so the limit has to be applied while the value is
    // still a double. Converting first could turn the large positive channel into something other
    // than 255.
    EXPECT_EQ(bgr_of(r.read("c", Kind::Colour, Json::array({1, 2, 3}), 0, 255)),
              (std::array<int, 3>{255, 0, 255}));
    EXPECT_DOUBLE_EQ(number_of(r.read("i", Kind::Int, 4, 0, 100)), 100);
    EXPECT_DOUBLE_EQ(number_of(r.read("n", Kind::Float, 1.0, -5.0, 5.0)), -5.0);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(r.lines.empty()) << r.lines.front();

    // A list has no keys, so each key counts as absent: the default 5 comes back and nothing is
    // reported.
    const Json list = Json::parse("[1, 2]");
    RuleReader l{list};
    EXPECT_EQ(l.read("x", Kind::Int, 5), 5);
    EXPECT_TRUE(l.lines.empty());
}

// ---- reading what can be read ---------------------------------------------------

namespace {
// `levels` lists nested in each other around `inner`.
std::string nested(size_t levels, const std::string& inner = "") {
    // nested(2, "1") gives "[[1]]"; without `inner` the innermost list is empty, so nested(2)
    // gives "[[]]".
    return std::string(levels, '[') + inner + std::string(levels, ']');
}
} // namespace

TEST(JsonReader, UnreadableValuesAreMarkedAndTheRestIsRead) {
    const JsonRead r = read_json_text("\xEF\xBB\xBF"
                                      R"({
        "Huge": 1e400, "Negative": -1e400, "Tiny": 1e-400, "Whole": 18446744073709551615,
        "Long": 123456789012345678901234567890, "Pair": "\ud83d\ude00",
        "Lone": "\ud800", "LoneLow": "x\udc00", "HighThenText": "\ud800\u0041", "Escape": "\x",
        "Short": "\u12", "Not": NaN, "Inf": -Infinity, "Dup": 1,
        "Camera_Profiles": {"HD Cam": {"Name": "\udfff", "Gain": 70.0}},
        "List": [1, "\ud801"], "Bad\ud800Key": true, "Dup": 2,
        "Latin": "Caf)"
                                      "\xE9"
                                      R"(", "Overlong": ")"
                                      "\xC0\xAF"
                                      R"(", "Utf8": "caf\u00e9 ✓"
    })");
    ASSERT_FALSE(r.error) << *r.error;
    // A const view: looking up a missing key through it cannot insert a null, which the is_null()
    // checks below would then accept.
    const Json& d = r.doc;
    EXPECT_EQ(d["Huge"], "1e400") << "kept as text: every number reader rejects it";
    EXPECT_EQ(d["Negative"], "-1e400");
    // Too small for a double, so it becomes zero; only numbers that are too large are kept as
    // text.
    EXPECT_EQ(d["Tiny"], 0.0);
    // The largest unsigned 64-bit number stays exact. The next one, with 30 digits, fits no
    // integer and is read as the nearest double.
    EXPECT_EQ(d["Whole"], 18446744073709551615ULL);
    EXPECT_DOUBLE_EQ(d["Long"].get<double>(), 1.2345678901234568e29);
    // The two escapes are halves of one character and are joined into its four UTF-8 bytes. In
    // HighThenText the first half is followed by an ordinary letter, so that value is marked
    // unreadable.
    EXPECT_EQ(d["Pair"], "\xF0\x9F\x98\x80");
    for (const char* key : {"Lone", "LoneLow", "HighThenText", "Escape", "Short", "Not", "Inf"})
        EXPECT_TRUE(d[key].is_null()) << key;
    EXPECT_EQ(d["Camera_Profiles"]["HD Cam"]["Gain"], 70.0);
    EXPECT_TRUE(d["Camera_Profiles"]["HD Cam"]["Name"].is_null());
    EXPECT_EQ(d["List"][0], 1);
    EXPECT_TRUE(d["List"][1].is_null());
    EXPECT_EQ(d["Bad\xEF\xBF\xBDKey"], true) << "a bad escape in a key reads as U+FFFD";
    EXPECT_EQ(d["Dup"], 2) << "the last value of a repeated key stands";
    EXPECT_EQ(std::next(d.begin(), 13).key(), "Dup") << "at the place of the first";
    EXPECT_EQ(d["Latin"], "Caf\xC3\xA9") << "a byte that is not UTF-8 reads as Latin-1";
    // C0 AF is not valid UTF-8, so each byte is taken as a Latin-1 character of its own, and each
    // of those takes two bytes in UTF-8.
    EXPECT_EQ(d["Overlong"], "\xC3\x80\xC2\xAF");
    EXPECT_EQ(d["Utf8"], "caf\xC3\xA9 \xE2\x9C\x93");

    std::vector<std::string> keys;
    // Only bad escapes in values are listed, in document order. NaN and -Infinity become null
    // without an entry, and the repaired key has none either. Nested places are joined by slashes,
    // with list positions counted from 0, so the second item of List is "List/1".
    for (const auto& b : r.bad) {
        keys.push_back(b.key);
        EXPECT_EQ(b.why, "holds a text with a bad escape");
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Lone", "LoneLow", "HighThenText", "Escape", "Short",
                                              "Camera_Profiles/HD Cam/Name", "List/1"}));
}

TEST(JsonReader, BrokenSyntaxAndDeepNestingMakeTheTextUnreadable) {
    struct Case {
        std::string text;
        const char* error; // the start of the reason
    } cases[] = {
        {"", "the text holds no JSON value"},
        {" \r\n", "the text holds no JSON value"},
        {R"({"Mirror": tru)", "unexpected character 't'"},
        {R"({"Mirror": true, "Gamma": 1.)", "a number without digits after its point"},
        {R"({"Mirror": true, "Ga)", "the text ends inside a text in quotes"},
        {R"({"Mirror": true,)", "expected a key in quotes after ','"},
        {R"({"Mirror": true)", "the text ends inside an object"},
        {R"([1, 2,])", "unexpected character ']'"},
        {R"({"a": 1} x)", "extra text after the document"},
        {R"({"a": 01})", "expected ',' or '}'"},
        {R"({"a" 1})", "expected ':' after a key"},
        {nested(101), "the document nests deeper than 100 levels"},
        {"{\"Deep\": " + nested(100'000, "1") + "}", "the document nests deeper than 100 levels"},
    };
    // The expected texts are compared as beginnings because the position follows them. In "01" the
    // zero is already a whole number, so the complaint is about the 1 after it. With 100,000
    // levels the parser must stop at the limit and report it like any other error.
    for (const auto& c : cases) {
        const JsonRead r = read_json_text(c.text);
        ASSERT_TRUE(r.error) << c.text.substr(0, 40);
        EXPECT_EQ(r.error->rfind(c.error, 0), 0u) << *r.error;
        // An error leaves no half-read document behind.
        EXPECT_TRUE(r.doc.is_null());
    }
    // Lines and columns count from 1. The x stands after two blanks, the three characters of "a"
    // in quotes, a colon and one more blank, which makes it column 8.
    EXPECT_NE(read_json_text("{\n  \"a\": x}").error->find("(line 2, column 8)"),
              std::string::npos);

    // Exactly at the limit: 100 lists are accepted, and the text inside the last one does not
    // count as a level. The loop then steps down through all 100 to reach it.
    const JsonRead deepest = read_json_text(nested(100, "\"x\""));
    ASSERT_FALSE(deepest.error) << *deepest.error;
    const Json* p = &deepest.doc;
    for (int i = 0; i < 100; ++i)
        p = &(*p)[0];
    EXPECT_EQ(*p, "x");
}

TEST(JsonReader, ReadsWhatTheWriterWritesAsTheLibraryDoes) {
    std::ifstream in(lumivane::test::source_dir() / "tests/settings/data/quicksave-settings.json",
                     std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A data file that cannot be opened gives an empty text, and the test stops here instead of
    // comparing nothing.
    ASSERT_FALSE(text.empty());
    const JsonRead r = read_json_text(text);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.doc, Json::parse(text));
    // Compared byte for byte, so a change to the writer's indentation, number format or escapes
    // also needs a new data file.
    EXPECT_EQ(settings_text(r.doc), text) << "the stored file is the writer's own form";
}

TEST(SettingsWriter, DepthIsLimitedLikeTheReaderAndNoDepthReachesTheCallStack) {
    Json deep = Json::array();
    Json* p = &deep;
    // Starts at 1 because `deep` is already the first level, which makes 100 in all. `p` stays
    // valid since each list receives just one element and is not touched again after the step
    // inward.
    for (int i = 1; i < 100; ++i) {
        p->push_back(Json::array());
        p = &p->back();
    }
    p->push_back(1.5);
    const std::string text = settings_text(deep);
    EXPECT_EQ(read_json_text(text).doc, deep) << "100 levels are written and read back";
    // "[", 99 lines "[" and one "1.5" indented by their depth, 100 closing lines.
    EXPECT_EQ(text.size(), 1 + (99 * 3 + 4 * 4950) + (2 + 400 + 3) + (100 * 3 + 4 * 4950));

    Json deeper = Json::array();
    p = &deeper;
    for (int i = 0; i < 100'000; ++i) {
        p->push_back(Json::array());
        p = &p->back();
    }
    // The excess depth has to surface as an exception that a caller can catch, well before
    // recursion could exhaust the stack.
    EXPECT_THROW(settings_text(deeper), std::runtime_error);
    TempDir dir;
    const auto file = dir.path() / "deep.json";
    EXPECT_THROW(write_settings_file(file, deeper), std::runtime_error);
    // The failed write leaves no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SettingsFile, BadValuesAreNamedOnceEachAtTheLoad) {
    TempDir dir;
    const auto file = dir.path() / quicksave_file_name;
    write(file, R"({"Mirror": true, "BG_Path": "\ud800", "Logo_W": 1e400, "CamName": "HD"})");
    Json d;
    // The quiet load does not mention the bad value; the line comes with the announcing load, so a
    // start that loads twice names it once.
    EXPECT_EQ(load_output(file, false, &d), "");
    EXPECT_EQ(load_output(file, true, &d),
              "Settings: \"BG_Path\" holds a text with a bad escape; using its default\n"
              "SUCCESS: Loaded QuickSave settings from " +
                  file.string() + ".\n");
    EXPECT_EQ(d["Mirror"], true);
    EXPECT_EQ(d["CamName"], "HD");
    EXPECT_TRUE(d["BG_Path"].is_null());

    RuleReader r{d};
    // 1e400 was kept as the text "1e400", so the load had nothing to report and the typed read
    // does it. BG_Path is null by now and takes its default silently, having been named at the
    // load.
    EXPECT_EQ(r.read("Logo_W", Kind::Int, 188), 188);
    EXPECT_EQ(r.read("BG_Path", Kind::Text, ""), "");
    EXPECT_EQ(r.lines, std::vector<std::string>{
                           "Settings: \"Logo_W\" is not a number; using the default 188"});

    EXPECT_EQ(read_settings_document(file, "Settings: ")["CamName"], "HD");
    // Unlike load_settings(), which prints a line and returns an empty object, this function
    // throws for a list and for a missing file.
    write(file, "[1]");
    EXPECT_THROW(read_settings_document(file, "Settings: "), std::runtime_error);
    EXPECT_THROW(read_settings_document(dir.path() / "none.qnsets", "Settings: "),
                 std::runtime_error);
}

TEST(SettingsFile, AnUnreadableFileIsKeptAsideBeforeANewOneIsWritten) {
    TempDir dir;
    const auto file = dir.path() / quicksave_file_name;
    // Appends to the full name, so "x.json" becomes "x.json.unreadable" and the old extension
    // stays.
    auto aside = [&](const std::string& suffix) {
        auto p = file;
        p += suffix;
        return p;
    };
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string truncated = R"({"Mirror": true, "Gamma": 1.)";
    write(file, truncated);
    testing::internal::CaptureStdout();
    // The old content is examined at the moment of writing: it fails to parse, so it is moved
    // aside before the new text takes its place. Column 29 in the message is one past the 28
    // characters of the truncated text.
    write_settings_file(file, Json{{"Mirror", false}});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read(aside(".unreadable")), truncated);
    EXPECT_EQ(out, "Kept the unreadable '" + file.string() + "' as '" +
                       aside(".unreadable").string() +
                       "' (a number without digits after its point (line 1, column 29))\n");
    EXPECT_EQ(load_settings(file, false)["Mirror"], false);

    // A second one does not replace the first; a readable file is simply replaced.
    write(file, nested(101));
    testing::internal::CaptureStdout();
    write_settings_file(file, Json{{"Mirror", true}});
    // By now the file holds what the line above wrote, which is readable, so it is overwritten
    // without a copy. That is why only one line is expected from the two writes.
    write_settings_file(file, Json{{"Mirror", false}});
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(read(aside(".unreadable")), truncated);
    EXPECT_EQ(read(aside(".unreadable.2")), nested(101));

    // Nothing to keep: no file, a blank one, a folder (which the write then fails on).
    for (const char* text : {"", " \r\n"}) {
        write(file, text);
        // No value means nothing was set aside; the blank file stays where it is.
        EXPECT_EQ(set_aside_unreadable(file), std::nullopt);
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    EXPECT_EQ(set_aside_unreadable(dir.path() / "absent.json"), std::nullopt);
    const auto folder = dir.path() / "folder.json";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(set_aside_unreadable(folder), std::nullopt);
    EXPECT_THROW(write_settings_file(folder, Json::object()), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// A key given twice keeps its first place and takes its last value, in a
// profile of many keys as in a small one.
TEST(JsonReader, ARepeatedKeyKeepsItsPlaceAndItsLastValue) {
    // `keys` must be at least 3: the last check expects the final key to hold its own number, and
    // with 2 that key would be the repeated k1.
    for (int keys : {3, 50000}) {
        std::string text = "{";
        for (int i = 0; i < keys; ++i)
            text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
        text += "\"k1\": \"again\"}";
        const auto read = read_json_text(text);
        ASSERT_TRUE(read.doc.is_object()) << keys;
        // The repeated k1 adds no entry, so the size equals the number of different keys.
        ASSERT_EQ(read.doc.size(), static_cast<size_t>(keys));
        auto second = std::next(read.doc.begin());
        EXPECT_EQ(second.key(), "k1");
        EXPECT_EQ(second.value(), "again");
        EXPECT_EQ(read.doc.items().begin().key(), "k0");
        EXPECT_EQ(read.doc["k" + std::to_string(keys - 1)], keys - 1);
    }
}
