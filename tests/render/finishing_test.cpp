/*
 * Runs finish_frame on generated pictures and compares the result with one built independently,
 * from plain OpenCV calls, the single step functions or hand-worked pixel values. A Finish holds
 * the settings and converts to what finish_frame takes, noise supplies repeatable input, and same
 * demands exact equality, so a rounding difference of one level fails. Several tests also compare
 * data pointers, because cv::Mat copies share pixels: whether a step may draw in place depends on
 * who else holds the buffer.
 */
#include "render/finishing.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace lumivane::render {
namespace {

// The groups the finishing reads, the test's own.
struct Finish {
    // Left at their defaults these groups switch nothing on, which the first test relies on, so a
    // test sets only the fields it is about.
    inputs::Finishing finishing;
    inputs::EffectSwitches filters;
    inputs::ZoomPan zoom;
    inputs::Modes modes;
    // The braces fill FinishingSettings by position, so the order here has to follow the order of
    // its members.
    operator FinishingSettings() const { return {finishing, filters, zoom, modes}; }
};

// Size and type are compared first because cv::norm raises an error on matrices that differ in
// either. NORM_INF is the largest absolute difference of a channel value, so zero means every
// value is identical.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}
// The upper bound of a uniform fill is exclusive, so 256 gives bytes from 0 to 255. The same seed
// and size give the same picture again; different seeds keep two inputs apart.
cv::Mat noise(int w, int h, int seed) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}
// Flip code 1 swaps left and right. The result goes to a new buffer, so the argument stays usable
// as a reference picture.
cv::Mat flipped(const cv::Mat& m) {
    cv::Mat out;
    cv::flip(m, out, 1);
    return out;
}

// Equal pixels would not be enough here: the same data pointer shows that no copy was made. The
// second argument is different noise, so returning the camera picture would fail as well.
TEST(Finishing, NothingOnPassesTheSameFrame) {
    cv::Mat final = noise(40, 20, 1);
    const uchar* data = final.data;
    const cv::Mat out = finish_frame(final, noise(40, 20, 2), Finish{}, {});
    EXPECT_EQ(out.data, data);
}

TEST(Finishing, StepOrder) {
    const cv::Mat composed = noise(48, 24, 1);
    const cv::Mat cam_raw = noise(48, 24, 2);
    struct Case {
        const char* name;
        bool fullpix, vhs, bypass, mirror;
        cv::Mat expected;
    };
    // The shift of 5 is no multiple of the block size 4, so the order shows: pixelating first
    // leaves blue block edges at columns 5, 9, 13, while shifting first would leave them at
    // multiples of 4.
    const Case cases[] = {
        {"bypass discards pixelation and VHS", true, true, true, false, cam_raw},
        {"mirror flips the bypass frame", true, true, true, true, flipped(cam_raw)},
        {"pixelation before VHS", true, true, false, false,
         vhs_shift(pixelate_frame(composed, 4), 5)},
        {"mirror last", true, true, false, true,
         flipped(vhs_shift(pixelate_frame(composed, 4), 5))},
    };
    for (const Case& c : cases) {
        Finish s;
        s.filters.set(Effect::Fullpix, c.fullpix);
        s.finishing.pixel_all_val = 4;
        s.filters.set(Effect::Vhs, c.vhs);
        s.finishing.vhs_damage = 5;
        s.finishing.bypass_all_active = c.bypass;
        s.finishing.is_mirrored = c.mirror;
        // The clone keeps composed intact for the next case, since finish_frame may draw on the
        // picture it is given and a const Mat does not protect shared pixels.
        const cv::Mat out = finish_frame(composed.clone(), cam_raw, s, {});
        EXPECT_TRUE(same(out, c.expected)) << c.name;
        EXPECT_NE(out.data, cam_raw.data)
            << c.name << ": the camera buffer is reused by the next read";
    }
}

// The bright strip fills columns 0 to 4 and lands on columns 35 to 39 after the flip. A histogram
// drawn before the flip would read 0 at column 39 instead of 77.
TEST(Finishing, PanelsAreDrawnInDisplayOrientation) {
    cv::Mat final(20, 40, CV_8UC3, cv::Scalar::all(0));
    final(cv::Rect(0, 0, 5, 20)).setTo(cv::Scalar::all(77)); // left edge in camera orientation
    Finish s;
    s.finishing.is_mirrored = true;
    s.filters.set(Effect::LiveHist, true);
    s.finishing.show_fps_plot_flag = true;
    FinishingHooks hooks;
    std::vector<uchar> seen;
    hooks.draw_live_histogram = [&](cv::Mat& f) {
        seen.push_back(f.at<cv::Vec3b>(0, 39)[0]);
        f.at<cv::Vec3b>(19, 0) = cv::Vec3b(1, 1, 1); // bottom left of the shown picture
    };
    // Reads the pixel the histogram hook marked: 1 if the plot runs second, 0 if it runs first.
    // The mark still at the bottom left in the output shows that no flip follows the panels.
    hooks.draw_fps_plot = [&](cv::Mat& f) { seen.push_back(f.at<cv::Vec3b>(19, 0)[0]); };
    const cv::Mat out = finish_frame(final, final, s, hooks);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], 77) << "the histogram sees the flipped frame";
    EXPECT_EQ(seen[1], 1) << "the plot comes after the histogram";
    EXPECT_EQ(out.at<cv::Vec3b>(19, 0), cv::Vec3b(1, 1, 1));
}

TEST(Finishing, VhsShiftWrapsTheBlueChannel) {
    const cv::Mat frame = noise(50, 6, 3);
    const cv::Mat out = vhs_shift(frame, 20);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 50; ++x) {
            // Blue moves right by 20, so column x takes it from x - 20, written as (x + 30) % 50
            // to stay non-negative: column 20 reads column 0. Green and red stay in place.
            const cv::Vec3b o = out.at<cv::Vec3b>(y, x);
            EXPECT_EQ(o[0], frame.at<cv::Vec3b>(y, (x + 30) % 50)[0]) << x;
            EXPECT_EQ(o[1], frame.at<cv::Vec3b>(y, x)[1]);
            EXPECT_EQ(o[2], frame.at<cv::Vec3b>(y, x)[2]);
        }
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0)[0], frame.at<cv::Vec3b>(0, 30)[0])
        << "the 20 rightmost columns re-enter at the left";
    EXPECT_TRUE(same(vhs_shift(frame, 0), frame));
    // 70 % 50 is 20, so the result must match the shift by 20.
    EXPECT_TRUE(same(vhs_shift(frame, 70), out)) << "a shift wider than the frame wraps";
}

// 720 rows make 240 whole blocks of 3. Rows 0, 3 and 717 each start a block, so the row two below
// must be equal, while rows 2 and 3 lie in neighbouring blocks and must differ.
TEST(Finishing, FullPixBlocks) {
    const cv::Mat out = pixelate_frame(noise(1280, 720, 4), 3);
    ASSERT_EQ(out.size(), cv::Size(1280, 720));
    for (int y : {0, 3, 717})
        EXPECT_TRUE(same(out.row(y), out.row(y + 2))) << "rows come in threes";
    EXPECT_FALSE(same(out.row(2), out.row(3)));
}

TEST(Finishing, PanGuideBrightensTheFrame) {
    cv::Mat final(200, 300, CV_8UC3, cv::Scalar::all(100));
    Finish s;
    s.zoom.soft_pan_active = true;
    const cv::Mat out = finish_frame(final, final, s, {});
    // This pixel is clear of ring and hint. The ring blend leaves 100 as it is (0.4 + 0.6 = 1),
    // and the hint blend's weights, 0.65 + 0.45, raise it to 110.
    EXPECT_EQ(out.at<cv::Vec3b>(5, 5), cv::Vec3b::all(110));
    // Yellow ring at radius 30 from the centre: 0.4 * 255 + 0.6 * 100 on the red and green
    // channels, then the 1.1 gain.
    const cv::Vec3b ring = out.at<cv::Vec3b>(100, 150 + 30);
    // Blue gets nothing from the yellow ring: 0.6 * 100 = 60, times 1.1 is 66. Green and red reach
    // 162, and 178.2 rounds to 178.
    EXPECT_EQ(ring, cv::Vec3b(66, 178, 178));
}

// The guide as two whole-frame blends of drawn copies, against the blends on
// the ring's and the hint's boxes: frames large and small enough to cut the
// ring and the hint at their edges, both ring colours.
TEST(Finishing, PanGuideOnItsBoxesEqualsTheWholeFrameBlends) {
    const std::string hint = "Touch the circle, or arrow keys to Pan, <Enter> to set.";
    int seed = 20;
    // At 61 x 61 the ring just reaches the edges. At 40 x 30 the corners are only 25 pixels from
    // the centre, so a ring of radius 30 misses the frame entirely and its box has nothing to
    // blend.
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(300, 200), cv::Size(61, 61),
                                cv::Size(40, 30), cv::Size(9, 50)})
        for (const bool panning : {false, true}) {
            const cv::Mat frame = noise(size.width, size.height, seed++);
            cv::Mat expected = frame.clone();
            const int w = size.width, h = size.height;
            cv::Mat ring = expected.clone();
            cv::circle(ring, {w / 2, h / 2}, 30,
                       panning ? cv::Scalar(0, 255, 0) : cv::Scalar(0, 255, 255), 4);
            cv::addWeighted(ring, 0.4, expected, 0.6, 0.0, expected);
            // The copy is taken after the ring blend, so the hint goes over the ring. Swapping the
            // two blends would change the rounding and the pixels where they overlap.
            cv::Mat text = expected.clone();
            int baseline = 0;
            const int tw = cv::getTextSize(hint, cv::FONT_HERSHEY_PLAIN, 2, 2, &baseline).width;
            // On narrow frames w - tw is negative, and floor rounds an odd difference away from
            // zero where integer division would not. At height 30 the baseline is at -10, above
            // the frame.
            cv::putText(text, hint, {static_cast<int>(std::floor((w - tw) / 2.0)), h - 40},
                        cv::FONT_HERSHEY_PLAIN, 2, cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
            // The weights add up to 1.1, so this blend brightens pixels without text too, and
            // values from 232 up saturate at 255. Work limited to the hint's box must still apply
            // that gain everywhere else.
            cv::addWeighted(text, 0.65, expected, 0.45, 0.0, expected);

            Finish s;
            s.zoom.soft_pan_active = true;
            s.zoom.is_panning = panning;
            const cv::Mat out = finish_frame(frame.clone(), frame, s, {});
            EXPECT_TRUE(same(out, expected)) << size << (panning ? " panning" : "");
        }
}

TEST(Finishing, HintsAreDrawnReadableAfterTheFlip) {
    // Background and video adjust modes together: both at h - 45, the video
    // text last, over the mirrored picture.
    const cv::Mat composed = noise(900, 200, 9);
    Finish s;
    s.finishing.is_mirrored = true;
    s.modes.bg_interactive_mode = true;
    s.modes.video_adjust_mode = true;
    const cv::Mat out = finish_frame(composed.clone(), composed, s, {});

    cv::Mat expected = flipped(composed);
    // Draws straight onto expected, so the order of the calls decides which text covers the other.
    // The black copy, one pixel right and down and one thicker, goes first as a shadow.
    auto hint = [&](const std::string& text, int font, double scale, int thick, cv::Scalar colour) {
        int baseline = 0;
        const int width = cv::getTextSize(text, font, scale, thick, &baseline).width;
        const int x = static_cast<int>(std::floor((900 - width) / 2.0));
        cv::putText(expected, text, {x + 1, 156}, font, scale, cv::Scalar(0, 0, 0), thick + 1,
                    cv::LINE_AA);
        cv::putText(expected, text, {x, 155}, font, scale, colour, thick, cv::LINE_AA);
    };
    hint("Use +,- and arrow keys to scale/pan, and <, > to widen. Enter or Space to Exit.",
         cv::FONT_HERSHEY_DUPLEX, 0.8, 1, cv::Scalar(190, 255, 190));
    hint("Video: Arrows to move, +/- scale, < > stretch, 'R' to reset.", cv::FONT_HERSHEY_DUPLEX,
         0.9, 1, cv::Scalar(150, 200, 255));
    EXPECT_TRUE(same(out, expected));
}

TEST(LiveText, SizeAndPlacement) {
    struct Case {
        double size, scale;
        int thickness;
    };
    // Scale is the size divided by 14. The thicknesses follow twice that scale: 24 gives 3.4 and
    // becomes 3, 80 gives 11.4 and becomes 11, and 6 gives 0.86 and still draws with 1.
    for (Case c : {Case{24.0, 24.0 / 14, 3}, Case{14.0, 1.0, 2}, Case{80.0, 80.0 / 14, 11},
                   Case{6.0, 6.0 / 14, 1}}) {
        EXPECT_DOUBLE_EQ(live_text_scale(c.size), c.scale);
        EXPECT_EQ(live_text_thickness(c.size), c.thickness) << c.size;
    }
    const std::string text = "MMMMMMMM";
    int baseline = 0;
    const int width =
        cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 80.0 / 14, 11, &baseline).width;
    const int narrow = width - 201; // odd difference: floor, not truncation
    const cv::Point org = live_text_origin(text, 80.0, narrow, 400);
    // (narrow - width) / 2 is -100.5; floor gives -101, truncation would give -100.
    EXPECT_EQ(org.x, -101);
    EXPECT_EQ(org.y, 340);

    // The text is cut at both edges and the frame keeps its size.
    Finish s;
    s.finishing.brb_active = true;
    s.finishing.brb_text_size = 80.0;
    s.finishing.brb_display_text = text;
    cv::Mat final(400, narrow, CV_8UC3, cv::Scalar::all(0));
    const cv::Mat out = finish_frame(final, final, s, {});
    EXPECT_EQ(out.size(), final.size());
    // countNonZero accepts a single channel only, so reshape(1) lays the three channels side by
    // side. A nonzero count in the outer two columns shows that the text runs over that edge.
    EXPECT_GT(cv::countNonZero(out.colRange(0, 2).clone().reshape(1)), 0);
    EXPECT_GT(cv::countNonZero(out.colRange(narrow - 2, narrow).clone().reshape(1)), 0);
    // Half opacity: (144, 255, 144) over black.
    double hi;
    cv::minMaxLoc(out.reshape(1), nullptr, &hi);
    // 0.5 * 255 is 127.5, which rounds to 128.
    EXPECT_EQ(hi, 128);
}

// Blending only around the text gives the whole-frame blend of the drawn copy
// over the frame: small, default and large sizes, text cut at both edges, a
// frame smaller than the text's margin, and descenders.
TEST(LiveText, BlendAroundTheTextEqualsTheWholeFrameBlend) {
    const struct {
        std::string text;
        double size;
        cv::Size frame;
    } cases[] = {{" Be right back ...", 24.0, {1280, 720}},
                 {"gjpqy|{}", 6.0, {320, 180}},
                 {"MMMMMMMMMMMMMMMM", 80.0, {640, 400}},
                 {"Hang on, fixing Audio", 150.0, {640, 200}},
                 {"x", 24.0, {20, 70}}};
    cv::RNG rng(3);
    for (const auto& c : cases) {
        cv::Mat frame(c.frame, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        const cv::Scalar colour(144, 255, 144);
        cv::Mat drawn = frame.clone(), expected;
        cv::putText(drawn, c.text, live_text_origin(c.text, c.size, frame.cols, frame.rows),
                    cv::FONT_HERSHEY_SIMPLEX, live_text_scale(c.size), colour,
                    live_text_thickness(c.size));
        // Where no text was drawn both inputs are equal and 0.5 v + 0.5 v is v again, so blending
        // only the text's surroundings can match this picture exactly.
        cv::addWeighted(drawn, 0.5, frame, 0.5, 0.0, expected);
        const cv::Mat before = frame.clone();
        const cv::Mat got = blend_live_text(frame, c.text, c.size, colour);
        EXPECT_TRUE(same(got, expected)) << c.text << " at " << c.size;
        EXPECT_TRUE(same(frame, before)) << "the frame itself is not drawn on";
    }
}

// Where the live text goes: on the frame itself when nobody else holds it; on
// the kept copy when the frame is held elsewhere (a stage's buffer, a held
// picture), which stays as it was; on a new copy when the kept one is held
// too. Every way gives the same picture.
TEST(LiveText, DrawnOnTheFrameOnlyWhenNobodyElseHoldsIt) {
    Finish s;
    s.finishing.brb_active = true;
    s.finishing.brb_text_size = 24.0;
    const cv::Mat original = noise(320, 180, 11);
    const cv::Mat expected = blend_live_text(original, s.finishing.brb_display_text,
                                             s.finishing.brb_text_size, cv::Scalar(144, 255, 144));
    // Without this check, text that changed nothing would let the picture comparisons below pass
    // for the wrong reason.
    ASSERT_FALSE(same(expected, original));
    {
        cv::Mat final = original.clone();
        const uchar* data = final.data;
        cv::Mat spare;
        // The move leaves finish_frame as the only holder of the buffer. Passing final as a plain
        // copy would keep a second reference here and rule out drawing in place.
        const cv::Mat out = finish_frame(std::move(final), original, s, {}, &spare);
        EXPECT_EQ(out.data, data) << "the tick's own frame is drawn on";
        EXPECT_TRUE(spare.empty());
        EXPECT_TRUE(same(out, expected));
    }
    {
        const cv::Mat held = original.clone();
        cv::Mat spare(180, 320, CV_8UC3, cv::Scalar::all(0));
        const uchar* spare_data = spare.data;
        for (int frame_no = 0; frame_no < 2; ++frame_no) {
            // out is released at the end of each pass, so spare is the sole holder of its buffer
            // again when the second pass wants to reuse it.
            const cv::Mat out = finish_frame(held, original, s, {}, &spare);
            EXPECT_EQ(out.data, spare_data) << "the kept copy is reused, frame " << frame_no;
            EXPECT_TRUE(same(out, expected));
            EXPECT_TRUE(same(held, original)) << "the held frame is not drawn on";
        }
        // This second header shares spare's pixels, so the next call finds the kept copy in use
        // and has to draw elsewhere.
        const cv::Mat kept_out = spare; // the last output, still held (a sink's copy)
        const cv::Mat before = kept_out.clone();
        const cv::Mat out = finish_frame(held, original, s, {}, &spare);
        EXPECT_NE(out.data, kept_out.data);
        EXPECT_TRUE(same(kept_out, before)) << "a frame handed on is never written again";
        EXPECT_TRUE(same(out, expected));
        const cv::Mat no_spare = finish_frame(held, original, s, {});
        EXPECT_NE(no_spare.data, held.data);
        EXPECT_TRUE(same(no_spare, expected));
        EXPECT_TRUE(same(held, original));
    }
}

} // namespace
} // namespace lumivane::render
