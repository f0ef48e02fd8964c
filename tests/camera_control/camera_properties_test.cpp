/*
 * Pins the rules that turn camera properties into slider rows: names to OpenCV ids, slider values
 * to labels and device writes, white balance tables, and the slider state chosen after a probe or
 * for a custom range. The functions take values and return values with no camera involved, so many
 * tests are tables of input and expected output. The row order matters beyond its own test,
 * because the probe test picks its rows by position.
 */
#include <gtest/gtest.h>

#include <limits>

#include <opencv2/videoio.hpp>

#include "camera_control/camera_properties.h"

namespace lumivane::camera_control {
namespace {

TEST(CameraProperties, NamesResolveToOpenCvIdsAndUnknownNamesToNone) {
    EXPECT_EQ(capture_property_id("CAP_PROP_BRIGHTNESS"), cv::CAP_PROP_BRIGHTNESS);
    EXPECT_EQ(capture_property_id("CAP_PROP_WHITE_BALANCE_BLUE_U"),
              cv::CAP_PROP_WHITE_BALANCE_BLUE_U);
    EXPECT_EQ(capture_property_id("CAP_PROP_AUTO_WB"), cv::CAP_PROP_AUTO_WB);
    EXPECT_EQ(capture_property_id("CAP_PROP_AUTO_EXPOSURE"), cv::CAP_PROP_AUTO_EXPOSURE);
    EXPECT_FALSE(capture_property_id("CAP_PROP_WARP_DRIVE"));
    // The lookup is case sensitive. An unknown name gives an empty optional rather than an id such
    // as 0, which is itself a valid OpenCV property.
    EXPECT_FALSE(capture_property_id("cap_prop_gain"));
    // Every row of the tab names a property OpenCV has.
    for (const auto& row : camera_tab_rows())
        EXPECT_TRUE(capture_property_id(row.prop)) << row.name;
}

TEST(CameraProperties, TheTabHasTheTenRowsInOrder) {
    const char* names[] = {"Brightness", "Contrast", "Gamma",    "Saturation",   "Balance",
                           "Hue",        "Gain",     "Exposure", "Hard sharpen", "Zoom"};
    ASSERT_EQ(camera_tab_rows().size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_STREQ(camera_tab_rows()[i].name, names[i]);
    EXPECT_EQ(row_index("Exposure"), 7);
    EXPECT_EQ(row_index("Nope"), -1);
}

// On hardware, Generic cuts the fraction toward zero (-6.7 gives -6), Gamma and Hue round with
// ties to the even number (2.5 gives 2, 3.5 gives 4), and Balance does the same in tens (4015 is
// 401.5 tens, so 402 and then 4020; 4025 also gives 4020). The label must show the number that is
// written. In software nothing is written, and the label keeps two decimals for Gamma, one for Hue
// and none for Balance.
TEST(CameraProperties, ValueToLabelToDeviceWrite) {
    struct Case {
        RowKind kind;
        bool hardware;
        double v;
        const char* label;
        long long write; // for the hardware cases
    };
    const Case cases[] = {
        {RowKind::Generic, true, -6.7, "-6", -6},     {RowKind::Generic, true, 254.99, "254", 254},
        {RowKind::Generic, true, 127.9, "127", 127},  {RowKind::Gamma, true, 2.5, "2", 2},
        {RowKind::Gamma, true, 3.5, "4", 4},          {RowKind::Hue, true, -2.5, "-2", -2},
        {RowKind::Hue, true, -37, "-37", -37},        {RowKind::Balance, true, 4015, "4020", 4020},
        {RowKind::Balance, true, 4025, "4020", 4020}, {RowKind::Balance, true, 4035, "4040", 4040},
        {RowKind::Gamma, false, 1.25, "1.25", 0},     {RowKind::Gamma, false, 150, "150.00", 0},
        {RowKind::Hue, false, -0.04, "-0.0", 0},      {RowKind::Balance, false, 37.9, "37", 0},
        {RowKind::Balance, false, -0.7, "0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_text(c.kind, c.v, c.hardware), c.label) << c.v;
        if (!c.hardware)
            continue;
        const long long written = c.kind == RowKind::Generic   ? generic_device_value(c.v)
                                  : c.kind == RowKind::Balance ? balance_device_value(c.v)
                                                               : rounded_device_value(c.v);
        EXPECT_EQ(written, c.write) << c.v;
    }
}

// The exponent is log2 of the time in seconds, rounded to the nearest whole number: 33 ms gives
// log2(0.033) = -4.92, so -5. The change from 0 to 1 lies at 2^0.5 s, about 1414.2 ms, which is
// why 1414 and 1415 differ.
TEST(CameraProperties, MillisecondExposureRow) {
    const std::pair<double, long long> cases[] = {{1, -10},  {16, -6},  {33, -5},  {33.9, -5},
                                                  {100, -3}, {1000, 0}, {1414, 0}, {1415, 1}};
    for (const auto& [ms, exponent] : cases)
        EXPECT_EQ(exposure_from_ms(ms), exponent) << ms;
}

// The results fit blue scaled by 1 - v/200 and red by 1 + v/200, with the fraction cut and the top
// held at 255. For v = 37, blue[100] is 81.5 cut to 81 and red[100] is 118.5 cut to 118; for v =
// 100, red[170] reaches 255 and higher inputs stay there.
TEST(CameraProperties, SoftwareWhiteBalanceTables) {
    const WbTables plus = software_wb_tables(100);
    EXPECT_EQ(plus.blue[100], 50);
    EXPECT_EQ(plus.blue[255], 127);
    EXPECT_EQ(plus.red[100], 150);
    EXPECT_EQ(plus.red[170], 255);
    EXPECT_EQ(plus.red[255], 255);
    const WbTables minus = software_wb_tables(-100);
    EXPECT_EQ(minus.blue[100], 150);
    EXPECT_EQ(minus.red[100], 50);
    const WbTables mid = software_wb_tables(37);
    EXPECT_EQ(mid.blue[100], 81);
    EXPECT_EQ(mid.red[100], 118);
    const WbTables off = software_wb_tables(0);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(off.blue[i] == i && off.red[i] == i) << i;
}

// {ordinary, fallback} x {absent, refused, supported}.
TEST(CameraProperties, ProbeTable) {
    const HardwareRowSpec& brightness = camera_tab_rows()[0];
    const HardwareRowSpec& gamma = camera_tab_rows()[2];
    const HardwareRowSpec& balance = camera_tab_rows()[4];
    const HardwareRowSpec& hue = camera_tab_rows()[5];

    ProbeOutcome o = probe_outcome(brightness, Support::Absent, 0, 255);
    EXPECT_FALSE(o.enabled);
    EXPECT_EQ(o.value_text, "N/A");
    EXPECT_FALSE(o.hardware);
    o = probe_outcome(brightness, Support::Refused, 0, 255);
    EXPECT_FALSE(o.enabled);
    EXPECT_EQ(o.value_text, "Locked");
    o = probe_outcome(brightness, Support::Supported, 0, 255);
    EXPECT_TRUE(o.enabled);
    EXPECT_FALSE(o.value_text);
    EXPECT_FALSE(o.from);

    // Gamma has a software fallback, so an absent property leaves the row enabled under a changed
    // name instead of showing N/A.
    o = probe_outcome(gamma, Support::Absent, 0.1, 3.0);
    EXPECT_TRUE(o.enabled);
    EXPECT_EQ(o.hardware, false);
    EXPECT_EQ(o.name_text, "Gamma (SW)");
    EXPECT_FALSE(o.from) << "the range is kept";
    EXPECT_FALSE(o.apply_stored);
    o = probe_outcome(hue, Support::Refused, -40, 40);
    EXPECT_EQ(o.hardware, false);
    EXPECT_EQ(o.name_text, "Hue (SW)");
    EXPECT_EQ(o.from, -180.0);
    EXPECT_EQ(o.to, 180.0);
    EXPECT_EQ(o.steps, 0);
    EXPECT_TRUE(o.apply_stored);
    o = probe_outcome(gamma, Support::Supported, 0.1, 3.0);
    EXPECT_EQ(o.hardware, true);
    EXPECT_EQ(o.name_text, "Gamma");
    EXPECT_EQ(o.from, 1.0);
    EXPECT_EQ(o.to, 500.0);
    EXPECT_EQ(o.steps, 499);
    EXPECT_FALSE(o.apply_stored);

    // Step rules when a range is already in place.
    EXPECT_EQ(probe_outcome(gamma, Support::Supported, 50, 300).steps, 250);
    // Balance moves in tens: (6500 - 2500) / 10 = 400. At -100 to 100 the same rule would give 20,
    // so the expected 600 belongs to a replaced range.
    EXPECT_EQ(probe_outcome(balance, Support::Supported, 2500, 6500).steps, 400);
    EXPECT_EQ(probe_outcome(balance, Support::Supported, -100, 100).steps, 600);
    // A slider that carries a custom range beyond the range of an int.
    EXPECT_EQ(probe_outcome(balance, Support::Supported, 5, 1e12).steps,
              std::numeric_limits<int>::max());
    o = probe_outcome(hue, Support::Supported, -90, 90);
    EXPECT_EQ(o.from, -180.0);
    EXPECT_EQ(o.steps, 360);
}

// Hardware ends are cut toward zero and the step count is their distance, at least 1: -12.5 and
// -1.5 give -12 and -1, so 11 steps. The knob is compared with the uncut bounds, so 10.5 moves to
// 10.7 although the slider starts at 10, and -12.2 stays. Software keeps the fractions and reports
// no step count.
TEST(CameraProperties, CustomRangeEdgeTable) {
    struct Case {
        bool software;
        double c_min, c_max, position;
        double from, to;
        std::optional<int> steps;
        std::optional<double> moved;
    };
    const Case cases[] = {
        {false, 50, 200, 230, 50, 200, 150, 200.0},
        {false, 50, 200, 40, 50, 200, 150, 50.0},
        {false, 50, 200, 120, 50, 200, 150, std::nullopt},
        {false, 10.7, 150.2, 10.5, 10, 150, 140, 10.7},
        {false, 30, 30, 30, 30, 30, 1, std::nullopt},
        {false, -12.5, -1.5, -12.2, -12, -1, 11, std::nullopt},
        {true, 0.5, 2.0, 3.0, 0.5, 2.0, std::nullopt, 2.0},
        {false, 0.5, 2.0, 1.0, 0, 2, 2, std::nullopt},
        // A hand-edited min above max: one step, and a knob between ends at the maximum.
        {false, 200, 50, 100, 200, 50, 1, 50.0},
        // Bounds beyond the range of an int (a typed 1e20): the most steps an
        // int holds, never an overflowed or single-step count.
        {false, -3e9, 3e9, 0, -3e9, 3e9, std::numeric_limits<int>::max(), std::nullopt},
        {false, 5, 1e20, 0, 5, 1e20, std::numeric_limits<int>::max(), 5.0},
    };
    for (const auto& c : cases) {
        const SafeBounds b = safe_bounds(c.software, c.c_min, c.c_max, c.position);
        EXPECT_EQ(b.from, c.from) << c.c_min << ".." << c.c_max;
        EXPECT_EQ(b.to, c.to) << c.c_min << ".." << c.c_max;
        EXPECT_EQ(b.steps, c.steps) << c.c_min << ".." << c.c_max;
        EXPECT_EQ(b.new_value, c.moved) << c.c_min << ".." << c.c_max << " at " << c.position;
    }
}

} // namespace
} // namespace lumivane::camera_control
