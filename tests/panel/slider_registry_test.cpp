#include "panel/slider_registry.h"
#include "panel/slider_row.h"

#include "comma_locale.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivane::panel;
using json = nlohmann::ordered_json;

namespace {

TEST(Round2, MatchesTheSavedFiles) {
    struct Case {
        double in, out;
    } cases[] = {
        {0.125, 0.12}, // exact half: to even
        {0.375, 0.38}, // exact half: to even
        {2.675, 2.67}, // just below the half in binary
        {1.005, 1.0},  // same
        {-0.125, -0.12}, {3.7, 3.7}, {12.8, 12.8}, {255.0, 255.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(round2(c.in), c.out) << c.in;
}

TEST(StoredNumber, NumbersAreReadAndAnythingElseFallsBackWithOneLine) {
    const json settings = json::parse(R"({
        "int": 3, "float": 1.15, "neg": -3.7, "bool": true, "numtext": " 2.5 ",
        "word": "bright", "null": null, "list": [1, 2], "obj": {"a": 1}, "empty": ""
    })");
    struct Case {
        const char* key;
        std::optional<double> value;
        bool line;
    } cases[] = {
        {"int", 3.0, false},           {"float", 1.15, false},
        {"neg", -3.7, false},          {"bool", 1.0, false},
        {"numtext", 2.5, false},       {"absent", std::nullopt, false},
        {"word", std::nullopt, true},  {"null", std::nullopt, false},
        {"list", std::nullopt, true},  {"obj", std::nullopt, true},
        {"empty", std::nullopt, true},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        const auto v = stored_number(settings, c.key, 1.5);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(v, c.value) << c.key;
        if (c.line) {
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.key << ": " << out;
            EXPECT_NE(out.find(std::string("\"") + c.key + "\""), std::string::npos) << out;
            EXPECT_NE(out.find("1.5"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "") << c.key;
        }
    }
}

TEST(StoredNumber, ReadOutsAndStoredTextsIgnoreTheLocale) {
    lumivane::test::CommaDecimalLocale comma;
    LUMIVANE_REQUIRE_COMMA_LOCALE(comma);
    EXPECT_EQ(RowBuilder::value_text(1.15, true), "1.15");
    EXPECT_EQ(RowBuilder::value_text(-0.5, true), "-0.50");
    EXPECT_EQ(RowBuilder::value_text(7.9, false), "7");
    EXPECT_EQ(RowBuilder::value_text(1e30, false), "9223372036854775807");
    EXPECT_DOUBLE_EQ(round2(2.675), 2.67);
    const json settings = json::parse(R"({"dot": "1.5", "comma": "1,5"})");
    testing::internal::CaptureStdout();
    EXPECT_EQ(stored_number(settings, "dot", 0.0), 1.5);
    EXPECT_EQ(stored_number(settings, "comma", 0.0), std::nullopt);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("\"comma\""), std::string::npos) << out;
}

struct Built {
    std::vector<double> cb_args;
};

// The generic row: start value, read-out, callback and registered value.
TEST(CreateRow, StartValueTable) {
    const json settings = json::parse(R"({
        "Stored Float": 1.15, "Stored Int": -3.7, "Too High": 9.0, "Too Low": -9,
        "Malformed": "abc", "Float Two": 2
    })");
    struct Case {
        const char* name;
        double start, end, dft;
        bool is_float;
        QString label;
        double cb_arg, reset, knob;
    } cases[] = {
        {"Stored Float", 0, 2, 1.0, true, "1.15", 1.15, 1.15, 1.15},
        {"Stored Int", -5, 5, 0, false, "-3", -3, -3.7, -3.7},
        {"Absent Float", 0, 2, 1.0, true, "1.00", 1.0, 1.0, 1.0},
        {"Absent Int", 0, 12, 2, false, "2", 2, 2, 2},
        {"Float Two", 0, 5, 1, true, "2.00", 2.0, 2.0, 2.0},
        // Stored values outside the range are clamped to it.
        {"Too High", 0, 5, 1, true, "5.00", 5.0, 5.0, 5.0},
        {"Too Low", -2, 2, 0, false, "-2", -2, -2, -2},
        {"Malformed", 0, 3, 1.3, true, "1.30", 1.3, 1.3, 1.3},
    };
    SliderRegistry all_sliders;
    RowBuilder rows(settings, all_sliders);
    QWidget parent;
    rows.current_parent = &parent;
    std::vector<std::vector<double>> got(std::size(cases));
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto row = rows.create_row(
            c.name, c.start, c.end, c.dft, [&got, i](double v) { got[i].push_back(v); },
            c.is_float);
        EXPECT_EQ(row.value_label->text(), c.label) << c.name;
        EXPECT_EQ(row.name_label->text(), QString(c.name));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out; // only "Malformed"
    EXPECT_NE(out.find("\"Malformed\""), std::string::npos);

    ASSERT_EQ(all_sliders.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const SliderEntry& e = all_sliders[i];
        EXPECT_EQ(e.name, c.name);
        ASSERT_EQ(got[i].size(), 1u) << c.name; // the build ran the callback once
        EXPECT_DOUBLE_EQ(got[i][0], c.cb_arg) << c.name;
        EXPECT_DOUBLE_EQ(e.default_val, c.reset) << c.name;
        EXPECT_DOUBLE_EQ(all_sliders.value(i), c.knob) << c.name;
    }
    EXPECT_TRUE(rows.has_shared_font());
}

TEST(CreateRow, UpdateTruncatesOnIntegerRowsAndCodeSetsStaySilent) {
    const json settings = json::object();
    SliderRegistry all_sliders;
    RowBuilder rows(settings, all_sliders);
    QWidget parent;
    rows.current_parent = &parent;
    std::vector<double> int_args, float_args;
    auto int_row =
        rows.create_row("Edge Choke", -12, 12, 2, [&](double v) { int_args.push_back(v); });
    auto float_row = rows.create_row(
        "Edge Boost", 1, 3, 1.3, [&](double v) { float_args.push_back(v); }, true);
    int_args.clear();
    float_args.clear();

    struct Case {
        double v;
        QString label;
        double arg;
    } int_cases[] = {{3.7, "3", 3}, {-3.7, "-3", -3}, {0.9, "0", 0}, {-0.9, "0", 0}};
    for (const auto& c : int_cases) {
        all_sliders[0].update_func(c.v);
        EXPECT_EQ(int_row.value_label->text(), c.label) << c.v;
        EXPECT_DOUBLE_EQ(int_args.back(), c.arg);
    }
    all_sliders[1].update_func(2);
    EXPECT_EQ(float_row.value_label->text(), "2.00");
    EXPECT_DOUBLE_EQ(float_args.back(), 2.0);

    // From code: clamped, read back, nothing else changes.
    const size_t calls = int_args.size();
    all_sliders.set_value(0, 40);
    EXPECT_DOUBLE_EQ(all_sliders.value(0), 12);
    EXPECT_EQ(int_row.value_label->text(), "0"); // still the last update's text
    EXPECT_EQ(int_args.size(), calls);

    // A user's drag runs the row's update.
    int_row.slider->resize(200, 12);
    int_row.slider->show();
    QTest::mouseClick(int_row.slider, Qt::LeftButton, {}, QPoint(100, 6));
    EXPECT_EQ(int_args.size(), calls + 1);
    EXPECT_EQ(int_row.value_label->text(), QString::number(static_cast<int>(int_args.back())));
}

TEST(SliderRegistry, KeysRepeatInBuildOrder) {
    const json settings = json::object();
    SliderRegistry all_sliders;
    RowBuilder rows(settings, all_sliders);
    QWidget parent;
    rows.current_parent = &parent;
    for (const char* name : {"Blur Amount", "Gamma", "Blur Amount"})
        rows.create_row(name, 1, 40, 8, {});
    EXPECT_EQ(all_sliders.find("Blur Amount"), (std::vector<size_t>{0, 2}));
    EXPECT_TRUE(all_sliders.find("Nope").empty());
    // Twins follow from code: clamped, no callback, the caller left alone.
    all_sliders.set_value_for_key("Blur Amount", 99, all_sliders[2].slider);
    EXPECT_DOUBLE_EQ(all_sliders.value(0), 40);
    EXPECT_DOUBLE_EQ(all_sliders.value(1), 8);
    EXPECT_DOUBLE_EQ(all_sliders.value(2), 8);
    const SliderEntry& first = all_sliders[0];
    for (int i = 0; i < 50; ++i) // references survive appends
        rows.create_row("More", 0, 1, 0, {});
    EXPECT_EQ(first.name, "Blur Amount");
}

} // namespace
