// The tracked-face effects: easing of eyes and face box, the eye glow and the
// soft-edged face pixelation, on small pictures inside a sentinel border.
#include "effects/face_effects.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using namespace lumivane;
using effects::BoxValues;
using effects::EyeValues;

namespace {

// A picture with texture, so any change shows.
cv::Mat textured(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    cv::randu(m, 0, 256);
    return m;
}

// `inner` is a view into a larger picture whose border must stay as it was.
struct Framed {
    explicit Framed(int w, int h, int border = 8) : all(textured(w + 2 * border, h + 2 * border)) {
        inner = all(cv::Rect(border, border, w, h));
        before = all.clone();
        rect = cv::Rect(border, border, w, h);
    }
    // Pixels that changed, in `inner` coordinates; the border must not change.
    cv::Mat changed() const {
        cv::Mat diff;
        cv::absdiff(all, before, diff);
        cv::Mat any;
        cv::transform(diff, any, cv::Matx13f(1, 1, 1));
        cv::Mat outside = any.clone();
        outside(rect).setTo(0);
        EXPECT_EQ(cv::countNonZero(outside), 0) << "written outside the frame";
        return any(rect) > 0;
    }
    cv::Mat all, inner, before;
    cv::Rect rect;
};

TEST(FaceEasing, EyesEaseUpTo50PxAndSnapBeyond) {
    struct Case {
        double move;
        bool snaps;
    };
    for (const Case c : {Case{49, false}, Case{50, false}, Case{51, true}}) {
        SCOPED_TRACE(c.move);
        std::optional<EyeValues> s;
        effects::ease_eyes(s, {100, 100, 200, 100, 4});
        ASSERT_EQ(*s, (EyeValues{100, 100, 200, 100, 4}));
        // Only the right eye's move counts: the left one jumps far each time.
        effects::ease_eyes(s, {100 + c.move, 100, 400, 300, 8});
        if (c.snaps)
            EXPECT_EQ(*s, (EyeValues{100 + c.move, 100, 400, 300, 8}));
        else
            EXPECT_EQ(*s, (EyeValues{100 + 0.75 * c.move, 100, 350, 250, 7}));
    }
}

TEST(FaceEasing, FaceBoxEasesUpTo100PxOfItsCornerAndSnapsBeyond) {
    struct Case {
        double dx, dy;
        bool snaps;
    };
    for (const Case c :
         {Case{99, 0, false}, Case{60, 80, false}, Case{0, 101, true}, Case{0, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        std::optional<BoxValues> s;
        effects::ease_face_box(s, {10, 10, 110, 130});
        // The far corner grows by 200 either way: only the top-left decides.
        effects::ease_face_box(s, {10 + c.dx, 10 + c.dy, 310, 330});
        if (c.snaps)
            EXPECT_EQ(*s, (BoxValues{10 + c.dx, 10 + c.dy, 310, 330}));
        else
            for (int i = 0; i < 4; ++i)
                EXPECT_DOUBLE_EQ((*s)[i],
                                 (BoxValues{10 + 0.6 * c.dx, 10 + 0.6 * c.dy, 230, 250})[i]);
    }
}

TEST(EyeGlow, ColourAndOpacityReachOnlyTheEllipseInsideTheBox) {
    Framed f(100, 80);
    const cv::Vec3b centre_before = f.inner.at<cv::Vec3b>(40, 50);
    effects::draw_fast_eye(f.inner, 50, 40, 4.0, cv::Scalar(255, 230, 100), 0.4);
    const cv::Mat changed = f.changed();
    // Box of half-side 12; ellipse of semi-axes 10 x 6 inside it.
    cv::Rect bounds = cv::boundingRect(changed);
    EXPECT_GE(bounds.x, 50 - 12);
    EXPECT_LE(bounds.br().x, 50 + 12);
    EXPECT_EQ(bounds, cv::Rect(40, 34, 21, 13));
    const cv::Vec3b c = f.inner.at<cv::Vec3b>(40, 50);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(c[k], cv::saturate_cast<uchar>(0.4 * std::array{255, 230, 100}[k] +
                                                 0.6 * centre_before[k]));

    // Opacity 1 paints the colour exactly; opacity 0 changes nothing.
    Framed g(100, 80);
    effects::draw_fast_eye(g.inner, 50, 40, 4.0, cv::Scalar(1, 2, 3), 1.0);
    EXPECT_EQ(g.inner.at<cv::Vec3b>(36, 50), cv::Vec3b(1, 2, 3));
    Framed z(100, 80);
    effects::draw_fast_eye(z.inner, 50, 40, 4.0, cv::Scalar(1, 2, 3), 0.0);
    EXPECT_EQ(cv::countNonZero(z.changed()), 0);
}

TEST(EyeGlow, ABoxAtTheEdgeIsClippedAndOneBeyondItOrWithoutRadiusDrawsNothing) {
    struct Case {
        int cx, cy;
        double radius;
        bool draws;
    };
    for (const Case c : {Case{0, 0, 5, true}, Case{-10, 40, 5, true}, Case{99, 79, 5, true},
                         Case{-16, 40, 5, false}, Case{50, 95, 5, false}, Case{50, 40, 0.3, false},
                         Case{50, 40, 0, false}, Case{50, 40, -4, false}}) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy << " r " << c.radius);
        Framed f(100, 80);
        effects::draw_fast_eye(f.inner, c.cx, c.cy, c.radius, cv::Scalar(0, 0, 255), 1.0);
        const int n = cv::countNonZero(f.changed()); // also: nothing outside the frame
        EXPECT_EQ(n > 0, c.draws);
    }
    // Cut at the edge, not moved inward: the left half of the glow is gone.
    Framed f(100, 80);
    effects::draw_fast_eye(f.inner, 0, 40, 4.0, cv::Scalar(0, 0, 255), 1.0);
    EXPECT_EQ(cv::boundingRect(f.changed()), cv::Rect(0, 34, 11, 13));
}

TEST(FaceBlur, RegionIsScaledAboutItsCentreAndClipped) {
    const cv::Size frame(320, 240);
    struct Case {
        BoxValues box;
        double scale;
        cv::Rect want;
    };
    for (const Case& c : {
             Case{{100, 100, 200, 180}, 1.0, {100, 100, 100, 80}},
             Case{{100, 100, 200, 180}, 2.0, {50, 60, 200, 160}},
             Case{{100.9, 100.2, 200.7, 180.99}, 1.0, {100, 100, 100, 80}}, // truncated
             Case{{-50, -20, 60, 50}, 1.0, {0, 0, 60, 50}},                 // partly outside
             Case{{300, 200, 400, 300}, 1.0, {300, 200, 20, 40}},
             Case{{400, 10, 500, 60}, 1.0, {}},   // wholly outside
             Case{{200, 180, 100, 100}, 1.0, {}}, // inverted
             Case{{200, 180, 100, 100}, 2.0, {}},
             Case{{50, 50, 50, 90}, 1.0, {}}, // no width
             Case{{-1e12, -1e12, 1e12, 1e12}, 1.5, {0, 0, 320, 240}},
         }) {
        SCOPED_TRACE(testing::Message() << c.box[0] << "," << c.box[1] << " x" << c.scale);
        EXPECT_EQ(effects::face_blur_region(c.box, c.scale, frame), c.want);
    }
}

TEST(FaceBlur, OnlyTheRegionChangesItsMiddleIsBlocksAndItsCornersStay) {
    Framed f(320, 240);
    const cv::Rect region(100, 60, 120, 150);
    effects::FaceBlurScratch s;
    effects::pixelate_face(f.inner, region, 4, s);
    const cv::Mat changed = f.changed();
    cv::Mat outside = changed.clone();
    outside(region).setTo(0);
    EXPECT_EQ(cv::countNonZero(outside), 0);
    EXPECT_EQ(s.small.size(), cv::Size(30, 37)); // blocks of 4 on 120 x 150
    // The corners of the box are outside the soft disc: untouched.
    EXPECT_EQ(cv::countNonZero(changed(cv::Rect(region.x, region.y, 6, 6))), 0);
    EXPECT_EQ(cv::countNonZero(changed(cv::Rect(region.br().x - 6, region.br().y - 6, 6, 6))), 0);
    // The middle is fully pixelated: the nearest-neighbour picture itself
    // (within the one step that truncating a weight just under 1 costs).
    const cv::Rect mid(region.x + 50, region.y + 64, 20, 20);
    const cv::Mat got = f.inner(mid), want = s.pixelated(mid - region.tl());
    EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 1.0);
    // Blocks of 4: within a block the pixelated picture is one colour.
    EXPECT_EQ(s.pixelated.at<cv::Vec3b>(0, 0), s.pixelated.at<cv::Vec3b>(3, 3));
    EXPECT_NE(s.pixelated.at<cv::Vec3b>(0, 0), s.pixelated.at<cv::Vec3b>(0, 4));

    // A block size below 4 counts as 4.
    Framed g(320, 240);
    effects::FaceBlurScratch t;
    effects::pixelate_face(g.inner, region, 1.5, t);
    EXPECT_EQ(t.small.size(), cv::Size(30, 37));
}

TEST(FaceBlur, TheSoftEdgeIsASymmetricDiscAndItsComplement) {
    const auto& m = effects::face_blur_masks();
    ASSERT_EQ(m.blur.size(), cv::Size(200, 200));
    EXPECT_NEAR(m.blur.at<float>(100, 100), 1.0f, 1e-6);
    EXPECT_NEAR(m.blur.at<float>(0, 0), 0.0f, 1e-6);
    // Symmetric about the pixel (100, 100), so a mirror is one pixel off;
    // compared away from the picture's border, where the blur reflects, and
    // within what the drawn disc's polygon leaves.
    const cv::Rect a(16, 16, 169, 169);
    cv::Mat flipped;
    cv::flip(m.blur, flipped, 0);
    EXPECT_LT(cv::norm(m.blur(a), flipped(a - cv::Point(0, 1)), cv::NORM_INF), 0.05);
    cv::flip(m.blur, flipped, 1);
    EXPECT_LT(cv::norm(m.blur(a), flipped(a - cv::Point(1, 0)), cv::NORM_INF), 0.05);
    cv::Mat transposed;
    cv::transpose(m.blur, transposed);
    EXPECT_LT(cv::norm(m.blur(a), transposed(a), cv::NORM_INF), 0.05);
    cv::Mat sum = m.blur + m.inv;
    EXPECT_LT(cv::norm(sum, cv::Mat(200, 200, CV_32FC1, cv::Scalar(1.0)), cv::NORM_INF), 1e-6);
    // The same made twice: built once.
    EXPECT_EQ(m.blur.data, effects::face_blur_masks().blur.data);
}

TEST(FaceBlur, ARegionNotInsideTheFrameDoesNothing) {
    for (const cv::Rect r : {cv::Rect(), cv::Rect(300, 200, 40, 60), cv::Rect(-5, 0, 20, 20)}) {
        Framed f(320, 240);
        effects::FaceBlurScratch s;
        EXPECT_NO_THROW(effects::pixelate_face(f.inner, r, 12, s));
        EXPECT_EQ(cv::countNonZero(f.changed()), 0);
    }
}

} // namespace
