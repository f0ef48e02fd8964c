/*
 * Checks the effect that cuts a picture into 30-pixel tiles and pushes them away from the frame
 * centre, leaving gaps between them. The tests first pin the geometry of single tiles through
 * cubic_tile, then run apply_cubic_divide and rebuild its output from the same tile records, so
 * the table vouches for the geometry and the replay for the pasting. Images whose pixels hold
 * their own coordinates show where a pixel came from. Switched-off and undersized inputs are
 * covered too.
 */
#include "effects/cubic_split.h"

#include <gtest/gtest.h>

using namespace lumivane::effects;

namespace {
// Each pixel tells where it came from.
cv::Mat coordinates(int w, int h) {
    // Sixteen bits per channel, because x runs to 1279 and would not fit in a byte.
    cv::Mat m(h, w, CV_16UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3w>(y, x) = {ushort(x), ushort(y), 7};
    return m;
}
} // namespace

TEST(CubicSplit, WorkedTilesAt1280x720Gap16) {
    // The shift is the offset of the tile's centre from the frame centre times gap / 30, cut
    // towards zero. For x = 210 that is 210 + 15 - 640 = -415, times 16 / 30 = -221.3, so -221.
    // The tile would land at x = -11, so 11 columns are cut off: both rectangles are 19 wide and
    // the source starts at 221.
    struct Case {
        int x, y;
        int sx, sy, jx, jy;
        bool skipped;
        cv::Rect dst, src;
    } cases[] = {
        {0, 0, -333, -184, 0, 0, true, {}, {}},
        {210, 120, -221, -120, 0, 0, false, {0, 0, 19, 30}, {221, 120, 19, 30}},
        {300, 150, -173, -104, 6, 3, false, {133, 49, 30, 30}, {300, 150, 30, 30}},
        {600, 330, -13, -8, 0, 0, false, {587, 322, 30, 30}, {600, 330, 30, 30}},
        {630, 330, 2, -8, 3, 6, false, {635, 328, 30, 30}, {630, 330, 30, 30}},
        {660, 360, 18, 8, 3, 6, false, {681, 374, 30, 30}, {660, 360, 30, 30}},
        {1050, 120, 226, -120, 3, 6, false, {1279, 6, 1, 30}, {1050, 120, 1, 30}},
        {1260, 690, 338, 184, 3, 6, true, {}, {}},
    };
    for (const auto& c : cases) {
        CubicTile t = cubic_tile(c.x, c.y, 16, 1280, 720);
        EXPECT_EQ(t.shift_x, c.sx) << c.x << "," << c.y;
        EXPECT_EQ(t.shift_y, c.sy) << c.x << "," << c.y;
        EXPECT_EQ(t.jitter_x, c.jx) << c.x << "," << c.y;
        EXPECT_EQ(t.jitter_y, c.jy) << c.x << "," << c.y;
        EXPECT_EQ(t.skipped, c.skipped) << c.x << "," << c.y;
        // A skipped tile lands wholly outside the frame, as with x = 1260 + 338 + 3 = 1601, so its
        // rectangles are not compared.
        if (!c.skipped) {
            EXPECT_EQ(t.dst, c.dst) << c.x << "," << c.y;
            EXPECT_EQ(t.src, c.src) << c.x << "," << c.y;
        }
    }
    int tiles = 0, skipped = 0;
    for (int y = 0; y < 720; y += 30)
        for (int x = 0; x < 1280; x += 30) {
            ++tiles;
            skipped += cubic_tile(x, y, 16, 1280, 720).skipped;
        }
    // 43 columns, the last starting at x = 1260, times 24 rows.
    EXPECT_EQ(tiles, 1032);
    EXPECT_EQ(skipped, 573);
}

TEST(CubicSplit, GapsWhoseJitterModulusDivides30HaveNoJitter) {
    for (int gap = 1; gap <= 50; ++gap) {
        // These are the gaps up to 50 for which gap / 2 + 1 divides 30, giving 1, 2, 3, 5, 6, 10
        // or 15. Gap 6 gives 4, and 30 % 4 = 2, so there some tile must jitter.
        const bool none_expected = (gap <= 5) || (gap >= 8 && gap <= 11) || gap == 18 ||
                                   gap == 19 || gap == 28 || gap == 29;
        bool any = false;
        for (int y = 0; y < 720; y += 30)
            for (int x = 0; x < 1280; x += 30) {
                CubicTile t = cubic_tile(x, y, gap, 1280, 720);
                any = any || t.jitter_x != 0 || t.jitter_y != 0;
            }
        EXPECT_EQ(!any, none_expected) << "gap " << gap;
    }
    // gap 1: a tile moves by int(d / 30); within 30 px of the centre it stays.
    CubicTile t = cubic_tile(630, 330, 1, 1280, 720);
    EXPECT_EQ(t.shift_x, 0);
    EXPECT_EQ(t.shift_y, 0);
    t = cubic_tile(0, 0, 1, 1280, 720);
    EXPECT_EQ(t.shift_x, -20); // int(-625 / 30)
    EXPECT_EQ(t.shift_y, -11); // int(-345 / 30)
}

TEST(CubicSplit, OffOrGapZeroReturnsTheInputsThemselves) {
    cv::Mat fg(60, 90, CV_8UC3, cv::Scalar(1, 2, 3)), alpha(60, 90, CV_8UC1, cv::Scalar(255));
    cv::Mat fd, ad;
    // Either condition alone must switch the effect off. Equal data pointers prove that no pixels
    // were copied, and the empty buffers that none were allocated.
    for (auto [active, gap] : {std::pair{false, 16}, std::pair{true, 0}}) {
        CubicResult r = apply_cubic_divide(fg, alpha, active, gap, 90, 60, fd, ad);
        EXPECT_EQ(r.fg.data, fg.data);
        EXPECT_EQ(r.alpha.data, alpha.data);
        EXPECT_TRUE(fd.empty() && ad.empty());
    }
}

TEST(CubicSplit, TilesMovePictureAndAlphaAlikeAndGapsKeepTheInput) {
    const int w = 1280, h = 720, gap = 16;
    cv::Mat fg = coordinates(w, h);
    cv::Mat alpha1 = coordinates(w, h);
    cv::Mat alpha3;
    cv::extractChannel(coordinates(w, h), alpha1, 0); // single channel: the x coordinate
    alpha3 = coordinates(w, h);
    const cv::Mat fg0 = fg.clone();
    cv::Mat fd, a1d, fd3, a3d;
    // The two calls get separate output buffers, so neither can write over the other's result
    // before they are compared.
    CubicResult r1 = apply_cubic_divide(fg, alpha1, true, gap, w, h, fd, a1d);
    CubicResult r3 = apply_cubic_divide(fg, alpha3, true, gap, w, h, fd3, a3d);
    EXPECT_EQ(cv::norm(fg, fg0, cv::NORM_INF), 0) << "input untouched";
    cv::Mat a3x;
    cv::extractChannel(r3.alpha, a3x, 0);
    EXPECT_EQ(cv::norm(r1.alpha, a3x, cv::NORM_INF), 0) << "1- and 3-channel alpha moved alike";
    // alpha3 was filled with the same values as fg, so equal outputs mean equal movement.
    EXPECT_EQ(cv::norm(r3.alpha, r3.fg, cv::NORM_INF), 0) << "alpha follows the picture";

    // Replay the tiles: the last one pasted wins, uncovered pixels keep the input.
    cv::Mat expect = fg.clone();
    // Rows outside, columns inside: where tiles overlap, the winner depends on this order. The
    // copy reads from fg and not from expect, so a tile cannot pick up pixels that an earlier tile
    // moved.
    for (int y = 0; y < h; y += 30)
        for (int x = 0; x < w; x += 30) {
            CubicTile t = cubic_tile(x, y, gap, w, h);
            if (!t.skipped)
                fg(t.src).copyTo(expect(t.dst));
        }
    EXPECT_EQ(cv::norm(r1.fg, expect, cv::NORM_INF), 0);
    // Tile (600, 330) lands at (587, 322): its top-left pixel came from (600, 330).
    EXPECT_EQ(r1.fg.at<cv::Vec3w>(322, 587), cv::Vec3w(600, 330, 7));
    int untouched = 0;
    // Coordinates are unique, so a pixel equal to the input still shows its own place.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            untouched += r1.fg.at<cv::Vec3w>(y, x) == fg.at<cv::Vec3w>(y, x);
    EXPECT_GT(untouched, 0) << "gaps show the unsplit picture";
}

TEST(CubicSplit, ImagesSmallerThanTheWorkingSizeAreAnError) {
    cv::Mat fg(10, 10, CV_8UC3), alpha(10, 10, CV_8UC1), fd, ad;
    // Tiles are laid out over the 1280x720 working size, so a 10x10 image cannot supply their
    // source rectangles.
    EXPECT_THROW(apply_cubic_divide(fg, alpha, true, 4, 1280, 720, fd, ad), std::invalid_argument);
}
