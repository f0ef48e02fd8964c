/*
 * Draws fingertip and hand effects onto small flat frames and compares single pixels, or the
 * bounding box of what changed, with values worked out by hand. Effects that use chance take a
 * ScriptedRandom, so that sizes, offsets and forks are fixed and the number of draws can be
 * checked too. PointerArrow carries its opacities, direction and pinned arrows from call to call,
 * so its tests depend on the order of draw calls. The warning band and the custom GIF instead
 * reuse a pattern or cache that the caller passes in.
 */
#include "effects/fingertip_effects.h"
#include "effects/gesture_sprites.h"
#include "effects/lightning.h"
#include "effects/pointer_arrow.h"
#include "scripted_random.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace lumivane::effects;
using lumivane::test::ScriptedRandom;

namespace {

cv::Mat grey(int w, int h, int v) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar::all(v));
}
// Bounding box of the pixels that differ; it is empty when the pictures are equal.
cv::Rect changed(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    cv::cvtColor(d, d, cv::COLOR_BGR2GRAY);
    return cv::boundingRect(d);
}
// Takes x before y, the order of cv::Point, while at() wants the row first.
cv::Vec3b px(const cv::Mat& m, int x, int y) {
    return m.at<cv::Vec3b>(y, x);
}

// Holds the pin and clear requests of a test. A draw call that serves a request resets the flag
// here through what requests() returns, which is how the tests tell a served request from a
// waiting one.
struct Flags {
    std::atomic<bool> pin{false}, clear{false};
    ArrowRequests requests() { return {pin, clear}; }
};

} // namespace

// --- pointer arrow -------------------------------------------------------------

TEST(PointerArrow, WithoutPointerOrPinNothingHappensAndRequestsWait) {
    PointerArrow arrow;
    Flags f;
    f.pin = true;
    f.clear = true;
    cv::Mat frame = grey(320, 240, 100), before = frame.clone();
    // With nothing to show, the call ends before it serves requests or builds the band's pattern,
    // and the opacity stays at its floor of 0.07.
    arrow.draw(frame, std::nullopt, f.requests(), false);
    EXPECT_TRUE(changed(frame, before).empty());
    EXPECT_TRUE(f.pin && f.clear) << "requests stay pending";
    EXPECT_DOUBLE_EQ(arrow.arrow_alpha(), 0.07);
    EXPECT_TRUE(arrow.warning_pattern().empty()) << "no band drawn";
}

TEST(PointerArrow, PinBeforeAnyPointerIsServedAtTheFirstPointerPointingUp) {
    PointerArrow arrow;
    Flags f;
    f.pin = true;
    cv::Mat frame = grey(320, 240, 100);
    arrow.draw(frame, cv::Point(100, 80), f.requests(), false);
    ASSERT_EQ(arrow.pinned().size(), 1u);
    EXPECT_EQ(arrow.pinned()[0].tip, cv::Point(100, 80));
    EXPECT_EQ(arrow.pinned()[0].base, cv::Point(100, 140)) << "base 60 px below";
    EXPECT_FALSE(f.pin);
    // The follower starts 60 px below: the shared direction stays straight up.
    EXPECT_DOUBLE_EQ(arrow.direction().x, 0.0);
    // Direction runs from base to tip: (100, 140) to (100, 80) is (0, -60), scaled to length 1.
    // Image y grows downwards, so up is -1.
    EXPECT_DOUBLE_EQ(arrow.direction().y, -1.0);
    // Without the finger on it, the pinned arrow shows opaque: its blue dot on the tip.
    cv::Mat later = grey(320, 400, 100);
    arrow.draw(later, std::nullopt, f.requests(), false);
    EXPECT_EQ(px(later, 100, 80), cv::Vec3b(255, 0, 0));
}

TEST(PointerArrow, ClearAndPinInOneCallLeaveExactlyOneArrow) {
    PointerArrow arrow;
    Flags f;
    cv::Mat frame = grey(320, 240, 0);
    for (int i = 0; i < 3; ++i) {
        f.pin = true;
        arrow.draw(frame, cv::Point(100 + 10 * i, 80), f.requests(), false);
    }
    ASSERT_EQ(arrow.pinned().size(), 3u);
    // Clearing comes before pinning within a call: the three old arrows go and the new one stays.
    // The other order would leave an empty list.
    f.pin = true;
    f.clear = true;
    arrow.draw(frame, cv::Point(200, 90), f.requests(), false);
    ASSERT_EQ(arrow.pinned().size(), 1u);
    EXPECT_EQ(arrow.pinned()[0].tip, cv::Point(200, 90));

    // Without a pointer a pin is consumed without effect; a clear empties the
    // list, that call still draws the band, the next draws nothing.
    f.pin = true;
    // An arrow is still pinned, so the call runs on and uses up the request, unlike a call with
    // neither pointer nor pinned arrow, which leaves it waiting.
    arrow.draw(frame, std::nullopt, f.requests(), false);
    EXPECT_FALSE(f.pin);
    EXPECT_EQ(arrow.pinned().size(), 1u);
    f.clear = true;
    cv::Mat a = grey(320, 240, 100), a0 = a.clone();
    arrow.draw(a, std::nullopt, f.requests(), false);
    EXPECT_TRUE(arrow.pinned().empty());
    EXPECT_FALSE(changed(a, a0).empty()) << "band and hints in the clearing call";
    cv::Mat b = grey(320, 240, 100), b0 = b.clone();
    arrow.draw(b, std::nullopt, f.requests(), false);
    EXPECT_TRUE(changed(b, b0).empty());
}

TEST(PointerArrow, OpacityRestsAtItsFloorsAndRisesWithSpeed) {
    PointerArrow still;
    Flags f;
    cv::Mat frame = grey(640, 480, 50);
    for (int i = 0; i < 30; ++i)
        still.draw(frame, cv::Point(300, 200), f.requests(), false);
    EXPECT_DOUBLE_EQ(still.chaser_alpha(), 0.45);
    EXPECT_NEAR(still.arrow_alpha(), 0.07, 1e-12);

    PointerArrow fast;
    // Steps of 12 px lie above the 10 px limit; the modulo brings x back to 100 after 448, which
    // keeps it inside the frame.
    for (int i = 0; i < 40; ++i)
        fast.draw(frame, cv::Point(100 + 12 * (i % 30), 200), f.requests(), false);
    EXPECT_DOUBLE_EQ(fast.chaser_alpha(), 1.0) << "fully opaque from 10 px a call";

    // With only pinned arrows the follower's opacity decays by 0.92 a call.
    f.pin = true;
    fast.draw(frame, cv::Point(300, 200), f.requests(), false);
    const double a0 = fast.arrow_alpha();
    // From above 0.2 one decay step still leaves more than 0.184, so the last check tests the
    // factor 0.92 and not the floor.
    ASSERT_GT(a0, 0.2);
    fast.draw(frame, std::nullopt, f.requests(), false);
    EXPECT_DOUBLE_EQ(fast.arrow_alpha(), std::max(0.07, a0 * 0.92));
}

TEST(PointerArrow, BlendsOnlyNearTheArrowsAndTheBand) {
    PointerArrow arrow;
    Flags f;
    cv::Mat frame = grey(640, 480, 100), before = frame.clone();
    arrow.draw(frame, cv::Point(320, 150), f.requests(), false);
    // Above the band (rows 0..279) only the arrows' boxes change.
    const cv::Rect top = changed(frame.rowRange(0, 280), before.rowRange(0, 280));
    // The intersection equals top only if top lies wholly inside the box, here x 280 to 359 and y
    // 100 to 239.
    EXPECT_TRUE((cv::Rect(280, 100, 80, 140) & top) == top) << top;
    // A fingertip near the corner: the box is clamped, nothing fails.
    arrow.draw(frame, cv::Point(2, 1), f.requests(), false);
    arrow.draw(frame, cv::Point(-500, -500), f.requests(), false);
}

// --- warning band and hints --------------------------------------------------------

TEST(WarningBand, PatternValuesAndBlend) {
    cv::Mat pattern;
    cv::Mat frame = grey(100, 300, 100);
    draw_warning_zone(frame, pattern);
    ASSERT_EQ(pattern.size(), cv::Size(100, 200));
    EXPECT_EQ(pattern.at<cv::Vec3b>(0, 0), cv::Vec3b(120, 120, 120));  // dot centre row 0
    EXPECT_EQ(pattern.at<cv::Vec3b>(10, 5), cv::Vec3b(120, 120, 120)); // odd rows shifted by 5
    EXPECT_EQ(pattern.at<cv::Vec3b>(10, 0), cv::Vec3b(30, 30, 30));
    EXPECT_EQ(pattern.at<cv::Vec3b>(195, 50), cv::Vec3b(30, 30, 30)); // rows 193.. are plain
    EXPECT_EQ(px(frame, 50, 99), cv::Vec3b(100, 100, 100)) << "above the band";
    // The band mixes 30 % of the pattern with 70 % of the picture: background 30 over 100 gives 9
    // + 70 = 79, and a dot's 120 gives 36 + 70 = 106.
    EXPECT_EQ(px(frame, 3, 100 + 5), cv::Vec3b(79, 79, 79)) << "background over 100";
    EXPECT_EQ(px(frame, 0, 100), cv::Vec3b(106, 106, 106)) << "dot centre over 100";
    cv::Mat black = grey(100, 300, 0);
    draw_warning_zone(black, pattern);
    EXPECT_EQ(px(black, 3, 105), cv::Vec3b(9, 9, 9));
    EXPECT_EQ(px(black, 0, 100), cv::Vec3b(36, 36, 36));
}

TEST(WarningBand, ShortFrameAndPatternReuse) {
    cv::Mat pattern;
    cv::Mat small = grey(100, 120, 100);
    draw_warning_zone(small, pattern);
    EXPECT_EQ(px(small, 0, 0), cv::Vec3b(106, 106, 106)) << "the whole frame, pattern row 0 on top";
    // An unchanged data pointer shows that no new buffer was allocated.
    const uchar* built = pattern.data;
    cv::Mat taller = grey(100, 500, 100);
    draw_warning_zone(taller, pattern);
    EXPECT_EQ(pattern.data, built) << "a new height alone reuses the pattern";
    cv::Mat wider = grey(150, 500, 100);
    draw_warning_zone(wider, pattern);
    EXPECT_EQ(pattern.cols, 150);
}

TEST(HintLines, BaselinesCentredAndMirroredTextReadsAfterTheFlip) {
    const auto lines = hint_layout(640, 480);
    ASSERT_EQ(lines.size(), 2u) << "the empty middle entry draws nothing";
    EXPECT_EQ(lines[0].y, 480 - 65);
    EXPECT_EQ(lines[1].y, 480 - 15);
    int base = 0;
    const int tw = cv::getTextSize("Tracking works best in the upper region...",
                                   cv::FONT_HERSHEY_SIMPLEX, 0.6, 1, &base)
                       .width;
    EXPECT_EQ(lines[1].x, (640 - tw) / 2);
    EXPECT_LT(hint_layout(100, 480)[0].x, 0) << "a line wider than the frame starts left of it";

    cv::Mat plain = grey(640, 480, 100), mirrored = grey(640, 480, 100);
    draw_hud_text(plain, false);
    draw_hud_text(mirrored, true);
    cv::flip(mirrored, mirrored, 1); // the output's flip
    // Every pixel of the plain text carries mirrored text after the flip; the
    // added text is brighter, so the faintest edges show a few levels where
    // the blended text rounds back to the picture.
    cv::Mat plain_text, mirrored_text, faint;
    // The masks mark untouched pixels, those still at exactly 100, so the text itself is
    // ~plain_text and ~mirrored_text.
    cv::inRange(plain, cv::Scalar::all(100), cv::Scalar::all(100), plain_text);
    cv::inRange(mirrored, cv::Scalar::all(100), cv::Scalar::all(100), mirrored_text);
    cv::inRange(mirrored, cv::Scalar::all(100), cv::Scalar::all(105), faint);
    EXPECT_EQ(cv::countNonZero(~plain_text & mirrored_text), 0);
    EXPECT_EQ(cv::countNonZero(plain_text & ~faint), 0);
    // Guards the two checks above, which would also pass if no text were drawn.
    EXPECT_GT(cv::countNonZero(~plain_text), 500);
    // Where the plain text is solid grey the added text saturates to white.
    bool found = false;
    for (int y = 400; y < 480 && !found; ++y)
        for (int x = 0; x < 640 && !found; ++x)
            if (px(plain, x, y) == cv::Vec3b(180, 180, 180)) {
                EXPECT_EQ(px(mirrored, x, y), cv::Vec3b(255, 255, 255));
                found = true;
            }
    EXPECT_TRUE(found);
}

// --- flame ---------------------------------------------------------------------

TEST(Flame, SixteenBitBlendValues) {
    struct Case {
        uchar colour, alpha, frame, expected;
    } cases[] = {
        {0, 0, 255, 254},   {0, 0, 1, 0},         {0, 0, 0, 0}, // transparent dims by one level
        {255, 255, 0, 202}, {255, 255, 255, 254},               // opaque covers at most 203/255
    };
    for (const auto& c : cases) {
        cv::Mat window(1, 1, CV_8UC3, cv::Scalar::all(c.frame));
        cv::Mat sprite(1, 1, CV_8UC4, cv::Scalar(c.colour, c.colour, c.colour, c.alpha));
        blend_flame(window, sprite);
        EXPECT_EQ(window.at<cv::Vec3b>(0, 0)[0], c.expected)
            << int(c.colour) << "/" << int(c.alpha) << " over " << int(c.frame);
    }
}

TEST(Flame, StandsOnTheFingertipAndClipsAtTheEdges) {
    // An opaque white sprite; a flicker draw of 0.5 gives exactly 70 x 120.
    const std::vector<cv::Mat> frames = {cv::Mat(40, 30, CV_8UC4, cv::Scalar::all(255))};
    // The sprite's bottom centre sits at the tip: for (100, 200) it starts at x 100 - 35 = 65 and
    // y 200 - 120 = 80. For (0, 200) it starts at x -35, which leaves 35 columns, and for (100,
    // 420) at y 300, just past the last row.
    struct Case {
        int x, y;
        cv::Rect drawn;
    } cases[] = {
        {100, 200, {65, 80, 70, 120}},  // bottom centre on the tip, last row above it
        {100, 10, {65, 0, 70, 10}},     // row 10: the base only
        {0, 200, {0, 80, 35, 120}},     // column 0: sprite columns 35.. only
        {100, 320, {65, 200, 70, 100}}, // below the bottom: the upper part
        {100, 420, {}},                 // y - fh >= h
        {0, 0, {}},
    };
    for (const auto& c : cases) {
        ScriptedRandom random;
        cv::Mat frame = grey(300, 300, 0), before = frame.clone();
        draw_flame(frame, frames, c.x, c.y, 5.0, random);
        EXPECT_EQ(changed(frame, before), c.drawn) << c.x << "," << c.y;
        // The flicker draw is taken even where nothing is visible, so clipping does not shift the
        // random sequence.
        EXPECT_EQ(random.draws, 1);
        if (!c.drawn.empty())
            EXPECT_EQ(px(frame, c.drawn.x, c.drawn.y), cv::Vec3b(202, 202, 202));
    }
    ScriptedRandom random;
    cv::Mat frame = grey(300, 300, 0), before = frame.clone();
    draw_flame(frame, {}, 100, 200, 5.0, random);
    EXPECT_TRUE(changed(frame, before).empty()) << "no sprite frames: nothing";
}

TEST(Flame, AnimationIndexRunsAtTwentyHertz) {
    // The time is multiplied by the rate, cut to a whole number and wrapped at the frame count:
    // 12.34 * 20 = 246.8, so 246, and 246 mod 10 is 6.
    EXPECT_EQ(animation_index(12.34, 20.0, 10), 6u);
    EXPECT_EQ(animation_index(12.34, 20.0, 1), 0u);
    EXPECT_EQ(animation_index(0.049, 20.0, 10), 0u);
    EXPECT_EQ(animation_index(0.05, 20.0, 10), 1u);
}

// --- star ----------------------------------------------------------------------

TEST(Star, RayEndsAndBlendValues) {
    // The fourth ray ends at x 39: the cosine of 270 degrees comes out near -1.8e-16 and, times
    // 20, is just enough to move 40 to the next double below, which truncates to 39. At length 19
    // the sum rounds back to 40.
    EXPECT_EQ(star_ray_ends(40, 40, 20),
              (std::vector<cv::Point>{{60, 40}, {40, 60}, {20, 40}, {39, 20}}));
    EXPECT_EQ(star_ray_ends(40, 40, 19)[3], cv::Point(40, 21));

    ScriptedRandom random; // f = 1.0
    cv::Mat black = grey(200, 200, 0);
    draw_finger_star(black, 100, 100, 0.0, random); // pulse 0: glow radius 22
    EXPECT_EQ(px(black, 100, 100), cv::Vec3b(102, 102, 102)) << "white core over black";
    EXPECT_EQ(px(black, 110, 110), cv::Vec3b(102, 100, 60)) << "glow over black";
    EXPECT_EQ(changed(black, grey(200, 200, 0)), cv::Rect(78, 78, 45, 45));
    cv::Mat white = grey(200, 200, 255);
    draw_finger_star(white, 100, 100, 0.0, random);
    // 60 % of 255 is 153; adding the glow's (102, 100, 60) from above gives (255, 253, 213).
    EXPECT_EQ(px(white, 110, 110), cv::Vec3b(255, 253, 213));
}

TEST(Star, ClippedAtTheFrameEdges) {
    ScriptedRandom random;
    cv::Mat frame = grey(200, 200, 0);
    draw_finger_star(frame, 0, 0, 0.0, random);
    EXPECT_EQ(changed(frame, grey(200, 200, 0)), cv::Rect(0, 0, 23, 23)) << "a quarter shows";
    for (cv::Point tip : {cv::Point(-40, 50), cv::Point(240, 50), cv::Point(50, -40)}) {
        cv::Mat f = grey(200, 200, 0);
        draw_finger_star(f, tip.x, tip.y, 0.0, random);
        EXPECT_TRUE(changed(f, grey(200, 200, 0)).empty()) << tip;
    }
}

// --- lightning -------------------------------------------------------------------

TEST(Lightning, BoltTouchesBothEndsWithSeventeenPoints) {
    // A draw of 0.0 means the full shift of -30 and 0.5 means none. Only the first draw matters
    // for bolt[8], because later levels move other points.
    ScriptedRandom random({0.0, 1.0, 0.25});
    const Bolt bolt = generate_bolt({10, 20}, {210, 120}, 30.0, random);
    // Four halvings give 16 segments and 17 points, after 1 + 2 + 4 + 8 = 15 shifts.
    ASSERT_EQ(bolt.size(), 17u);
    EXPECT_EQ(bolt.front(), cv::Point(10, 20));
    EXPECT_EQ(bolt.back(), cv::Point(210, 120));
    EXPECT_EQ(random.draws, 15) << "one draw per segment";
    // The first level's midpoint (110, 70) moved by -30 along the normal
    // (-0.447, 0.894): truncated toward zero.
    EXPECT_EQ(bolt[8], cv::Point(static_cast<int>(110 + 30 * 0.4472135954999579),
                                 static_cast<int>(70 - 30 * 0.8944271909999159)));

    // A collapsed segment adds no point: (0,0)-(1,0) without offsets halves
    // into (0,0)-(0,0) at the second level.
    ScriptedRandom flat;
    const Bolt short_bolt = generate_bolt({0, 0}, {1, 0}, 1.0, flat);
    EXPECT_LT(short_bolt.size(), 17u);
    EXPECT_EQ(short_bolt.front(), cv::Point(0, 0));
    EXPECT_EQ(short_bolt.back(), cv::Point(1, 0));
}

TEST(Lightning, ShortPairsSkippedForkAndPixelGains) {
    // No offsets (0.5 everywhere) and no fork (0.9 for the fork test).
    std::vector<double> no_fork(15, 0.5);
    no_fork.push_back(0.9);
    ScriptedRandom random(no_fork);
    random.fill = 0.9; // the 10 px pair: offsets, and no fork either
    cv::Mat frame = grey(200, 100, 0), before = frame.clone();
    const auto stats = draw_lightning_network(
        frame, {{{20, 80}, {29, 80}}, {{20, 50}, {120, 50}}, {{5, 5}, {11, 13}}}, random);
    EXPECT_EQ(stats.bolts, 2) << "9 px skipped, 100 px and exactly 10 px drawn";
    EXPECT_EQ(stats.forks, 0);
    // Each of the two bolts takes 15 shifts and one fork draw; the 9 px pair takes none. The last
    // pair is 6 px across and 8 px down, so exactly 10 long.
    EXPECT_EQ(random.draws, 32);
    EXPECT_EQ(px(frame, 70, 50), cv::Vec3b(204, 204, 204)) << "core";
    EXPECT_EQ(px(frame, 70, 51), cv::Vec3b(204, 160, 40)) << "main glow";
    EXPECT_EQ(px(frame, 70, 80), cv::Vec3b(0, 0, 0));
    cv::Mat hundred = grey(200, 100, 100);
    ScriptedRandom r2(no_fork);
    draw_lightning_network(hundred, {{{20, 50}, {120, 50}}}, r2);
    EXPECT_EQ(px(hundred, 70, 50), cv::Vec3b(255, 255, 255)) << "100 + 204, clamped";

    // With a fork (draw 0.1 < 0.7) it starts at the bolt's ninth point.
    std::vector<double> fork(15, 0.5);
    fork.push_back(0.1);
    ScriptedRandom r3(fork);
    cv::Mat f = grey(200, 100, 0);
    const auto s3 = draw_lightning_network(f, {{{20, 50}, {120, 50}}}, r3);
    ASSERT_EQ(s3.forks, 1);
    EXPECT_EQ(s3.fork_bolts[0].front(), s3.main_bolts[0][8]);
    // The main bolt takes 15, the fork decision 1, and the fork 2 more plus 15 shifts of its own.
    // The script holds only 16 values, so the rest come from the fill value.
    EXPECT_EQ(r3.draws, 15 + 1 + 2 + 15);

    cv::Mat empty = grey(200, 100, 0);
    draw_lightning_network(empty, {}, random);
    EXPECT_TRUE(changed(empty, grey(200, 100, 0)).empty());
}

// --- palm sprite and custom GIF -----------------------------------------------------

TEST(PalmSprite, DropTable) {
    struct Case {
        double p, ease;
        int size, y_offset, x1, x2, y1, y2;
    } cases[] = {
        {0, 0, 2, 150, -1, 1, -152, -150},         {0.25, 0.578125, 86, 63, -43, 43, -149, -63},
        {0.5, 0.875, 131, 18, -65, 66, -149, -18}, {0.75, 0.984375, 147, 2, -73, 74, -149, -2},
        {1, 1, 150, 0, -75, 75, -150, 0},
    };
    // The easing is 1 - (1 - p)^3: p 0.25 gives 1 - 0.421875 = 0.578125. Size is 150 times that,
    // 86.7 cut to 86, and y_offset is 150 times the remainder, 63.3 cut to 63. At p 0 the size is
    // held at 2.
    for (const auto& c : cases) {
        const DropPlacement d = chicken_placement(0, 0, 100, c.p);
        EXPECT_DOUBLE_EQ(d.ease_p, c.ease);
        EXPECT_EQ(d.size, c.size) << c.p;
        EXPECT_EQ(d.y_offset, c.y_offset) << c.p;
        // y2 lies y_offset above the hand and y1 one size higher: -63 - 86 = -149. An odd size has
        // its extra column on the right: 131 spans -65 to 66.
        EXPECT_EQ(cv::Vec4i(d.x1, d.x2, d.y1, d.y2), cv::Vec4i(c.x1, c.x2, c.y1, c.y2)) << c.p;
    }
    // Full size is 1.5 times the hand width but at least 50: 33 gives 49.5 and is raised, 34 gives
    // 51.
    for (auto [hand_w, size] : {std::pair{30.0, 50}, {33.0, 50}, {34.0, 51}, {40.0, 60}})
        EXPECT_EQ(chicken_placement(0, 0, hand_w, 1.0).size, size) << hand_w;
}

TEST(PalmSprite, DrawnWhollyInsideOrNotAtAll) {
    const std::vector<cv::Mat> frames = {cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 255))};
    cv::Mat frame = grey(400, 400, 0);
    EXPECT_TRUE(draw_chicken(frame, frames, 200, 300, 100, 1.0, 0.0));
    EXPECT_EQ(changed(frame, grey(400, 400, 0)), cv::Rect(125, 150, 150, 150));
    EXPECT_EQ(px(frame, 200, 200), cv::Vec3b(0, 0, 255));
    // With the hand at y 100 the top is cut off at each p: even the 2 px sprite of p 0 would start
    // at 100 - 152 = -52.
    for (double p : {0.0, 0.5, 1.0}) {
        cv::Mat f = grey(400, 400, 0);
        EXPECT_FALSE(draw_chicken(f, frames, 200, 100, 100, p, 0.0)) << "top edge, p " << p;
        EXPECT_FALSE(draw_chicken(f, frames, 40, 300, 100, 1.0, 0.0)) << "left edge";
        EXPECT_TRUE(changed(f, grey(400, 400, 0)).empty());
    }
}

TEST(CustomGif, PlacementRoundingClippingMirrorAndTruncatedBlend) {
    SpriteCache cache;
    const std::vector<cv::Mat> solid = {cv::Mat(7, 7, CV_8UC4, cv::Scalar(255, 255, 255, 255))};
    // The first column is 100 minus half of lw in whole numbers: 15 gives 100 - 7 = 93 and 16
    // gives 92, and both end at 107.
    for (auto [lw, first] : {std::pair{15, 93}, {16, 92}}) {
        cv::Mat f = grey(200, 200, 0);
        draw_custom_gif(f, solid, 100, 100, lw, 5, false, 0.0, cache);
        const cv::Rect r = changed(f, grey(200, 200, 0));
        EXPECT_EQ(r.x, first);
        EXPECT_EQ(r.x + r.width - 1, 107) << lw;
    }
    // Column-coded sprite: cx 3, lw 15 puts sprite column 4 on frame column 0.
    cv::Mat coded(1, 15, CV_8UC4);
    // Blue holds the column number times 10, at most 140, so a pixel tells which sprite column it
    // came from.
    for (int x = 0; x < 15; ++x)
        coded.at<cv::Vec4b>(0, x) = {uchar(x * 10), 0, 0, 255};
    cv::Mat f = grey(50, 20, 0);
    draw_custom_gif(f, {coded}, 3, 10, 15, 1, false, 0.0, cache);
    EXPECT_EQ(px(f, 0, 10)[0], 40);
    cv::Mat m = grey(50, 20, 0);
    draw_custom_gif(m, {coded}, 20, 10, 15, 1, true, 0.0, cache);
    // The sprite starts at column 20 - 7 = 13, where the flip puts column 14. An unmirrored
    // picture reused from the cache would give 0.
    EXPECT_EQ(px(m, 13, 10)[0], 140) << "flipped before the blend";
    // Black at alpha 43 over white: truncation gives 211.
    cv::Mat w = grey(20, 20, 255);
    draw_custom_gif(w, {cv::Mat(1, 1, CV_8UC4, cv::Scalar(0, 0, 0, 43))}, 10, 10, 1, 1, false, 0.0,
                    cache);
    // 255 * (1 - 43 / 255) is 212 on paper; in floating point it lands just below and is cut to
    // 211.
    EXPECT_EQ(px(w, 10, 10), cv::Vec3b(211, 211, 211));
    cv::Mat none = grey(20, 20, 0);
    EXPECT_FALSE(draw_custom_gif(none, solid, 10, 10, 0, 5, false, 0.0, cache));
}
