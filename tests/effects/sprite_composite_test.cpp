/*
 * Pins the sprite drawing functions to exact pixel values on small synthetic frames. A drawing is
 * described by centre, drawn size, opacity and a mirror flag; the tests follow that box from its
 * placement and its cut at the frame border to the blended bytes. Scaled pictures go through a
 * SpriteCache passed in by the caller, so the tests that draw through one create their own and can
 * count its resizes. The last tests cover the shrinking of stored frames and a lookup table that
 * must agree with the plain blend.
 */
#include "effects/sprite_composite.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace lumivane::effects;

namespace {
// A sprite whose blue channel holds the column, opaque.
cv::Mat column_sprite(int w, int h) {
    // Blue is 10 + x, so a blue value read back from a frame names the sprite column it came from:
    // 13 is column 3.
    cv::Mat s(h, w, CV_8UC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.at<cv::Vec4b>(y, x) = {uchar(10 + x), uchar(y), 0, 255};
    return s;
}
// The difference is turned grey because boundingRect takes a single channel. A small change in one
// colour alone could round to 0 there, so the placement test paints 200 over 1. Equal pictures
// give an empty rectangle.
cv::Rect changed(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    cv::cvtColor(d, d, cv::COLOR_BGR2GRAY);
    return cv::boundingRect(d);
}
} // namespace

TEST(SpriteComposite, PlacementAndClipping) {
    // The top left corner is the centre minus half the size in whole numbers: for 5x3 at (10, 20)
    // it is 10 - 2 = 8 and 20 - 1 = 19.
    struct Case {
        int cx, cy, lw, lh;
        cv::Rect covered; // frame pixels changed
    } cases[] = {
        {10, 20, 5, 3, {8, 19, 5, 3}}, // odd size: the extra column and row go right and down
        {10, 20, 4, 4, {8, 18, 4, 4}},
        {0, 20, 6, 2, {0, 19, 3, 2}},   // hangs over the left edge
        {97, 20, 6, 2, {94, 19, 6, 2}}, // x2 = w: the last column is kept
        {103, 20, 6, 2, {}},            // x1 = w
        {-3, 20, 6, 2, {}},             // x2 = 0
        {10, -1, 4, 2, {}},             // y2 = 0
        {10, 20, 0, 4, {}},             // drawn width 0
        {10, 20, 4, -1, {}},
    };
    for (const auto& c : cases) {
        cv::Mat frame(50, 100, CV_8UC3, cv::Scalar(1, 1, 1));
        const cv::Mat before = frame.clone();
        // The picture has the drawn size, so scaling plays no part. For a drawn size of 0 or less
        // it stays at least 1x1, so that the drawn size is what stops the drawing, not an empty
        // picture.
        cv::Mat pic(c.lh > 0 ? c.lh : 1, c.lw > 0 ? c.lw : 1, CV_8UC4,
                    cv::Scalar(200, 200, 200, 255));
        SpriteCache cache;
        testing::internal::CaptureStdout();
        draw_sprite(frame, pic, {c.cx, c.cy, c.lw, c.lh, 1.0, false}, cache);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "silent";
        EXPECT_EQ(changed(frame, before), c.covered)
            << c.cx << "," << c.cy << " " << c.lw << "x" << c.lh;
    }
    // The part shown at the left edge is the sprite's columns 3..5.
    cv::Mat frame(50, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    SpriteCache cache;
    draw_sprite(frame, column_sprite(6, 2), {0, 20, 6, 2, 1.0, false}, cache);
    // The box starts at x = -3, so frame column 0 shows sprite column 3 (10 + 3) and frame column
    // 2 shows column 5.
    EXPECT_EQ(frame.at<cv::Vec3b>(19, 0)[0], 13);
    EXPECT_EQ(frame.at<cv::Vec3b>(19, 2)[0], 15);
}

TEST(SpriteComposite, MirrorComesBeforeTheClip) {
    // Hanging over the left edge, mirrored: the stored image's right-hand
    // columns (5, 4, 3 after the flip sit first) are the ones cut off.
    cv::Mat frame(50, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    SpriteCache cache;
    draw_sprite(frame, column_sprite(6, 2), {0, 20, 6, 2, 1.0, true}, cache);
    // Flipped, the columns read 5, 4, 3, 2, 1, 0 and the first three fall outside. Clipping before
    // the flip would leave 3, 4, 5 and give other values here.
    EXPECT_EQ(frame.at<cv::Vec3b>(19, 0)[0], 12);
    EXPECT_EQ(frame.at<cv::Vec3b>(19, 2)[0], 10);
}

TEST(SpriteComposite, BlendTruncatesInsteadOfRounding) {
    // For the first case, 255 * 0.35 + 1 * 0.65 = 89.9, which is stored as 89; rounding would give
    // 90.
    struct Case {
        uchar sprite, alpha;
        double opacity;
        uchar frame, expect;
    } cases[] = {
        {255, 255, 0.35, 1, 89},   // 89.9
        {200, 128, 1.0, 100, 150}, // 150.2
        {200, 0, 1.0, 100, 100},   {200, 255, 1.0, 100, 200},
        {200, 255, 0.0, 100, 100}, {0, 255, 0.5, 255, 127}, // 127.5
        {255, 255, 7.0, 0, 255},                            // opacity beyond 1.0 acts as 1.0
        {255, 255, -1.0, 10, 10},                           // below 0 as 0
    };
    for (const auto& c : cases) {
        cv::Mat frame(1, 1, CV_8UC3, cv::Scalar::all(c.frame));
        cv::Mat sprite(1, 1, CV_8UC4, cv::Scalar(c.sprite, c.sprite, c.sprite, c.alpha));
        blend_sprite(frame, sprite, 0, 0, c.opacity);
        EXPECT_EQ(frame.at<cv::Vec3b>(0), cv::Vec3b::all(c.expect))
            << int(c.sprite) << " a" << int(c.alpha) << " s" << c.opacity << " over "
            << int(c.frame);
    }
}

TEST(SpriteComposite, LogoFramesFollowTheWallClockAt15PerSecond) {
    // The index is the whole part of time * 15, modulo the frame count: 20.1 * 15 = 301.5, and 301
    // % 4 = 1.
    EXPECT_EQ(logo_frame_index(20.0, 4), 0u);
    EXPECT_EQ(logo_frame_index(20.1, 4), 1u);
    EXPECT_EQ(logo_frame_index(20.25, 4), 3u);
    EXPECT_EQ(logo_frame_index(1766300000.2, 1), 0u);

    std::vector<cv::Mat> frames;
    for (int i = 0; i < 4; ++i)
        frames.emplace_back(2, 2, CV_8UC4, cv::Scalar(i * 50, 0, 0, 255));
    cv::Mat frame(10, 10, CV_8UC3, cv::Scalar::all(0));
    SpriteCache cache;
    EXPECT_TRUE(draw_logo(frame, frames, 20.1, {5, 5, 2, 2, 1.0, false}, cache));
    EXPECT_EQ(frame.at<cv::Vec3b>(5, 5)[0], 50);
    EXPECT_FALSE(draw_logo(frame, {}, 20.1, {5, 5, 2, 2, 1.0, false}, cache)) << "no logo";
}

TEST(SpriteComposite, OverlayNeedsItsSwitchAndAnImage) {
    cv::Mat frame(10, 10, CV_8UC3, cv::Scalar::all(0));
    cv::Mat img(2, 2, CV_8UC4, cv::Scalar(90, 90, 90, 255));
    SpriteCache cache;
    const SpriteDraw d{5, 5, 2, 2, 1.0, false};
    EXPECT_FALSE(draw_user_overlay(frame, false, img, d, cache));
    EXPECT_FALSE(draw_user_overlay(frame, true, cv::Mat(), d, cache));
    // countNonZero takes one channel only, hence the reshape. Both refused calls must have left
    // the frame black.
    EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0);
    EXPECT_TRUE(draw_user_overlay(frame, true, img, d, cache));
    EXPECT_EQ(frame.at<cv::Vec3b>(5, 5), cv::Vec3b(90, 90, 90));
}

TEST(SpriteComposite, ScaledSpritesAreCachedPerPictureAndSize) {
    cv::Mat big = column_sprite(200, 100);
    SpriteCache cache;
    const cv::Mat a = cache.scaled(big, 50, 25, false);
    cv::Mat expect;
    cv::resize(big, expect, {50, 25}, 0, 0, cv::INTER_AREA);
    EXPECT_EQ(cv::norm(a, expect, cv::NORM_INF), 0);
    cache.scaled(big, 50, 25, false);
    EXPECT_EQ(cache.resizes(), 1u);
    cache.scaled(big, 50, 25, true); // mirror changes the key
    EXPECT_EQ(cache.resizes(), 2u);
    // The clone has the same pixels in another buffer and still costs a resize, so the cache tells
    // pictures apart by identity and not by content.
    cv::Mat other = big.clone(); // a newly loaded picture
    cache.scaled(other, 50, 25, true);
    EXPECT_EQ(cache.resizes(), 3u);
    EXPECT_TRUE(cache.scaled(big, 0, 25, false).empty());
    EXPECT_TRUE(cache.scaled(big, 100000, 100000, false).empty()) << "refused, not allocated";
}

// A stored frame over the pixel limit is scaled down once, its aspect kept;
// one within it stays the same picture.
TEST(SpriteComposite, StoredFramesOverThePixelLimitAreScaledDownOnce) {
    // Sides are cut to whole pixels, not rounded: 6000x4000 shrinks to 1224.7 x 816.5 and is
    // stored as 1224x816, while 1225x817 would exceed a million pixels. A very thin picture keeps
    // a side of at least 1.
    const struct {
        cv::Size from, to;
    } cases[] = {
        {{4000, 3000}, {1154, 866}},  {{1000, 1000}, {1000, 1000}}, {{6000, 4000}, {1224, 816}},
        {{1, 3000000}, {1, 1000000}}, {{2000000, 2}, {1000000, 1}}, {{640, 360}, {640, 360}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from);
        std::vector<cv::Mat> frames{cv::Mat(c.from, CV_8UC4, cv::Scalar(10, 20, 30, 255)),
                                    cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(1))};
        // The buffer address shows whether a frame within the limit was left alone or replaced by
        // a copy.
        const uchar* kept = frames[0].data;
        EXPECT_EQ(fit_sprite_frames(frames), c.from != c.to);
        EXPECT_EQ(frames[0].size(), c.to);
        EXPECT_LE(static_cast<long long>(frames[0].total()), kMaxStoredSpritePixels);
        EXPECT_EQ(frames[0].data == kept, c.from == c.to);
        EXPECT_EQ(frames[0].at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 255));
        EXPECT_EQ(frames[1].size(), cv::Size(2, 2));
    }
}

TEST(SpriteComposite, OpaqueTableGivesTheFormulasValues) {
    cv::Mat sprite(64, 64, CV_8UC4), base(64, 64, CV_8UC3);
    cv::randu(sprite, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::randu(base, cv::Scalar::all(0), cv::Scalar::all(256));
    sprite(cv::Rect(0, 0, 64, 40)).forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    // One table serves all four opacities in turn, so values kept from an earlier opacity would
    // show up as a difference. Rows 40 to 63 keep random alpha and cover the pixels that are not
    // opaque.
    OpaqueBlendTable table;
    for (double opacity : {1.0, 0.35, 0.3, 0.0}) {
        cv::Mat a = base.clone(), b = base.clone();
        blend_sprite(a, sprite, 0, 0, opacity);
        blend_sprite(b, sprite, 0, 0, opacity, &table);
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << opacity;
    }
}
