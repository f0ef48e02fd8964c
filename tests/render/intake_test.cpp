/*
 * Checks what happens to a camera frame and its mask at the start of a tick: the mask's shift and
 * alignment, the colour tables, and the two stages that apply them and the soft zoom. The helper
 * functions are called directly on tiny images whose results can be worked out by hand. The stages
 * run on a RenderHarness with a fresh Tick; settings go in through h.state.inputs, and the context
 * is asked for again through h.stage_ctx() before the next stage call. Comparing data pointers
 * tells an image that was passed through or changed in place from one that was copied.
 */
#include "render_harness.h"

#include "render/intake.h"
#include "render/stages.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

using namespace lumivane;
using test::RenderHarness;

namespace {

// One row whose value is its column + 1 (0 stays free for "cleared").
cv::Mat column_mask(int w, int h = 2) {
    cv::Mat m(h, w, CV_8UC1);
    // The value is stored in a byte, so w has to stay below 256: column 255 would wrap to 0 and
    // look cleared.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(x + 1);
    return m;
}

// Reads the top row alone, which stands for the others because column_mask fills every row alike.
// Widened to int so that a failed comparison prints plain numbers.
std::vector<int> row0(const cv::Mat& m) {
    std::vector<int> v;
    for (int x = 0; x < m.cols; ++x)
        v.push_back(m.at<std::uint8_t>(0, x));
    return v;
}

} // namespace

TEST(FrameIntake, MaskShiftTable) {
    const cv::Mat m = column_mask(8);
    struct Case {
        int shift;
        std::vector<int> shifted;
    };
    // A positive shift moves the mask right: with 3, column 3 holds what column 0 held. A negative
    // one moves it left, and the columns left free become 0. A shift of 9 is wider than the 8
    // columns, so nothing remains.
    for (const Case& c : {Case{3, {0, 0, 0, 1, 2, 3, 4, 5}}, Case{-2, {3, 4, 5, 6, 7, 8, 0, 0}},
                          Case{1, {0, 1, 2, 3, 4, 5, 6, 7}}, Case{9, {0, 0, 0, 0, 0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.shift);
        const cv::Mat s = render::shift_mask(m, c.shift);
        EXPECT_TRUE(s.isContinuous());
        EXPECT_EQ(row0(s), c.shifted);
        EXPECT_EQ(row0(m), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8})); // input untouched
    }
    cv::Mat a = column_mask(8);
    const auto* data = a.data;
    render::align_mask_left(a);
    EXPECT_EQ(a.data, data); // in place
    EXPECT_EQ(row0(a), (std::vector<int>{3, 4, 5, 6, 7, 8, 0, 0}));
    // As wide as the alignment's own 2 columns: no column has a source, so both are cleared.
    cv::Mat tiny = column_mask(2);
    render::align_mask_left(tiny);
    EXPECT_EQ(row0(tiny), (std::vector<int>{0, 0}));
}

// The intake stage: the shift comes first, the 2-column alignment after it, so
// column x of the tick's mask holds the read column x - 1 and the last two are 0.
TEST(FrameIntake, MaskShiftThenAlignmentInTheTick) {
    RenderHarness h(8, 2);
    h.camera.mask_ = column_mask(8);
    h.camera.shift = 3;
    render::Tick tick;
    render::RenderContext& ctx = h.stage_ctx();
    ASSERT_EQ(render::stages::frame_intake(tick, ctx), render::Flow::Continue);
    // The shift gives 0 0 0 1 2 3 4 5, then the alignment drops the first two columns. The other
    // order would give 0 0 0 3 4 5 6 7, having lost values 1 and 2 for good.
    EXPECT_EQ(row0(tick.live_mask), (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 0}));
    EXPECT_EQ(tick.proc_frame.data, tick.cam_raw.data); // no copy on the common path
}

TEST(ColourTables, GammaFromTheNumbers) {
    const auto t = render::build_gamma_lut(2.0);
    // The entry is 255 * (i/255)^(1/gamma), truncated: 15.97 gives 15, 127.75 gives 127 and 180.67
    // gives 180. Rounding to nearest would fail all three.
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 15);
    EXPECT_EQ(t[64], 127);
    EXPECT_EQ(t[128], 180);
    EXPECT_EQ(t[255], 255);
    const auto dark = render::build_gamma_lut(0.5); // (i/255)^2, truncated
    EXPECT_EQ(dark[128], 64);
    EXPECT_EQ(dark[16], 1);
}

TEST(ColourTables, HueShiftRoundsHalfToEven) {
    struct Case {
        double hue;
        int shift;
    };
    // OpenCV's 8-bit hue counts in steps of 2 degrees, so the shift is hue / 2: 1.5 goes to 2, but
    // 0.5 goes to 0 and 2.5 to 2.
    for (const Case& c : {Case{3.0, 2}, Case{1.0, 0}, Case{-1.0, 0}, Case{5.0, 2}, Case{7.0, 4},
                          Case{-40.0, -20}, Case{40.0, 20}, Case{-3.0, -2}}) {
        SCOPED_TRACE(c.hue);
        EXPECT_EQ(render::hue_shift(c.hue), c.shift);
    }
    for (double hue : {-40.0, -3.0, 1.0, 40.0}) {
        const auto lut = render::build_hue_lut(hue);
        const int shift = render::hue_shift(hue);
        // C++ keeps the sign in %, hence the second round: entry 5 with shift -20 gives -15, then
        // 165.
        for (int i = 0; i < 180; ++i)
            EXPECT_EQ(lut[i], ((i + shift) % 180 + 180) % 180);
        // 8-bit hues end at 179; the entries above map to themselves.
        for (int i = 180; i < 256; ++i)
            EXPECT_EQ(lut[i], i);
    }
    EXPECT_EQ(render::build_hue_lut(-40.0)[5], 165);
    EXPECT_EQ(render::build_hue_lut(40.0)[170], 10);
}

TEST(ColourTables, WhiteBalanceTouchesBlueAndRedInPlace) {
    // The balance row's tables for v = 50: blue x 0.75, red x 1.25 clipped.
    render::Lut8 b{}, r{};
    for (int i = 0; i < 256; ++i) {
        b[i] = static_cast<std::uint8_t>(std::clamp(i * (1.0 - 50 / 200.0), 0.0, 255.0));
        r[i] = static_cast<std::uint8_t>(std::clamp(i * (1.0 + 50 / 200.0), 0.0, 255.0));
    }
    cv::Mat frame(2, 2, CV_8UC3, cv::Scalar(100, 100, 100));
    // In BGR order: blue 255 * 0.75 = 191.25 is cut to 191, green stays 7, and red 240 * 1.25 =
    // 300 is held at 255.
    frame.at<cv::Vec3b>(1, 1) = cv::Vec3b(255, 7, 240);
    const auto* data = frame.data;
    render::apply_white_balance(frame, b, r);
    EXPECT_EQ(frame.data, data);
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(75, 100, 125));
    EXPECT_EQ(frame.at<cv::Vec3b>(1, 1), cv::Vec3b(191, 7, 255));
}

TEST(ColourCorrection, StageAppliesActiveTablesAndCachesThem) {
    RenderHarness h(16, 8);
    auto& ctx = h.ctx();
    auto run = [&](const cv::Mat& in) {
        render::Tick tick;
        // Assigning a Mat shares its pixels, so the returned data pointer equals the input's
        // unless the stage put another image in its place.
        tick.proc_frame = in;
        EXPECT_EQ(render::stages::colour_correction(tick, h.stage_ctx()), render::Flow::Continue);
        return tick.proc_frame;
    };
    const cv::Mat grey(8, 16, CV_8UC3, cv::Scalar(64, 64, 64));

    // Neutral values: the very same image comes back.
    EXPECT_EQ(run(grey).data, grey.data);

    h.state.inputs.colour.update([](auto& g) { g.cam_gamma = 2.0; });
    const cv::Mat g = run(grey);
    EXPECT_NE(g.data, grey.data);
    EXPECT_EQ(g.at<cv::Vec3b>(0, 0), cv::Vec3b(127, 127, 127));
    const auto* table = ctx.intake.cam_gamma_lut.data;
    // Going to the neutral gamma and back must leave the cached table in place, which the
    // unchanged address shows.
    h.state.inputs.colour.update([](auto& g) { g.cam_gamma = 1.0; });
    EXPECT_EQ(run(grey).data, grey.data);
    h.state.inputs.colour.update([](auto& g) { g.cam_gamma = 2.0; });
    run(grey);
    EXPECT_EQ(ctx.intake.cam_gamma_lut.data, table); // same key: not rebuilt
    h.state.inputs.colour.update([](auto& g) { g.cam_gamma = 1.0; });

    // Hue: pure blue is hue 120; +40 degrees moves it to 140 (magenta side).
    h.state.inputs.colour.update([](auto& g) { g.cam_hue = 40.0; });
    const cv::Mat blue(1, 1, CV_8UC3, cv::Scalar(255, 0, 0));
    cv::Mat hsv;
    cv::cvtColor(run(blue), hsv, cv::COLOR_BGR2HSV);
    // The tolerance of 1 covers rounding on the way through HSV to BGR and back.
    EXPECT_NEAR(hsv.at<cv::Vec3b>(0, 0)[0], 140, 1);
    h.state.inputs.colour.update([](auto& g) { g.cam_hue = 0.0; });

    // White balance without its tables is an error of the tick.
    h.state.inputs.colour.update([](auto& g) { g.software_wb = 10; });
    render::Tick tick;
    tick.proc_frame = grey.clone();
    EXPECT_THROW(render::stages::colour_correction(tick, h.stage_ctx()), std::runtime_error);
    // The same tick is tried again: identity tables are enough, since their presence is what
    // counts.
    h.state.inputs.colour.update([&](auto& g) {
        g.wb_lut_B = render::identity_lut();
        g.wb_lut_R = render::identity_lut();
    });
    EXPECT_NO_THROW(render::stages::colour_correction(tick, h.stage_ctx()));
}

TEST(FrameIntake, SoftZoomPublishesItsCrop) {
    RenderHarness h(64, 36);
    render::Tick tick;
    ASSERT_EQ(render::stages::frame_intake(tick, h.stage_ctx()), render::Flow::Continue);
    // The crop is published as left, top, right, bottom; without zoom it is the whole frame.
    EXPECT_EQ(*h.state.current_crop.load(), (std::array<int, 4>{0, 0, 64, 36}));

    h.state.inputs.zoom.update([&](auto& g) {
        g.soft_zoom_val = 2.0;
        g.pan = {32, 18};
    });
    render::Tick zoomed;
    ASSERT_EQ(render::stages::frame_intake(zoomed, h.stage_ctx()), render::Flow::Continue);
    const auto crop = *h.state.current_crop.load();
    // Zoom 2 halves the visible width, 64 / 2 = 32.
    EXPECT_EQ(crop[2] - crop[0], 32);
    EXPECT_NE(zoomed.proc_frame.data, zoomed.cam_raw.data);
    // Frame and mask are both scaled back to full size, so later stages can still match them pixel
    // by pixel.
    EXPECT_EQ(zoomed.proc_frame.size(), cv::Size(64, 36));
    EXPECT_EQ(zoomed.live_mask.size(), cv::Size(64, 36));
}
