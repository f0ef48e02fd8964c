/*
 * Checks the drawing of edge lines on a masked subject, first step by step and then as a whole. A
 * frame is turned grey, blurred and run through a detector; the edges are thresholded, dilated and
 * averaged over time, then drawn inside the mask as added colour or as a flat two-tone picture.
 * The later tests demand byte equality with plain OpenCV calls, gathered in Reference for the
 * complete effect. EdgeScratch and Reference both carry the running average, so a sequence needs
 * one of each, fed the same frames in the same order.
 */
#include "effects/subject_edges.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdint>

using namespace lumivane::effects;

namespace {

// A dark square on a lighter field, so every detector finds its outline.
cv::Mat square_frame(int w = 48, int h = 40, uchar dark = 40, uchar light = 200) {
    // With the default size the square covers columns 12 to 35 and rows 10 to 29, which the fixed
    // pixel positions in the tests below rely on.
    cv::Mat f(h, w, CV_8UC3, cv::Scalar::all(light));
    cv::rectangle(f, {12, 10, 24, 20}, cv::Scalar::all(dark), cv::FILLED);
    return f;
}

cv::Mat full_mask(const cv::Mat& f, uchar v = 255) {
    return cv::Mat(f.size(), CV_8UC1, cv::Scalar(v));
}

// Settings that show the raw detector: no blur, no smoothing, no dilation.
EdgeParams raw(const std::string& method) {
    // A sigma of 0 gives kernel size 0, and a smoothing of 0 lies below the 0.01 at which
    // averaging starts, so both steps drop out.
    EdgeParams p;
    p.edge_method = method;
    p.edge_sigma = 0;
    p.edge_smooth = 0;
    return p;
}

cv::Mat gray_of(const cv::Mat& f) {
    cv::Mat g;
    cv::cvtColor(f, g, cv::COLOR_BGR2GRAY);
    return g;
}

} // namespace

TEST(SubjectEdges, BlurKernelAndSwitch) {
    // Sizes above 0 are odd, as GaussianBlur demands. A sigma up to and including 0.1 gives 0,
    // which stands for no blur.
    struct Case {
        double sigma;
        int k;
    } cases[] = {{0.0, 0}, {0.1, 0}, {0.11, 3}, {0.5, 3}, {1.5, 7}, {5.0, 21}};
    for (const auto& c : cases)
        EXPECT_EQ(edge_blur_kernel(c.sigma), c.k) << c.sigma;

    EdgeParams p;
    EXPECT_TRUE(edges_enabled(true, p));
    EXPECT_FALSE(edges_enabled(false, p));
    // The limit itself still counts as off: 0.01 draws nothing, 0.011 draws.
    p.edge_subj_alpha = 0.01;
    EXPECT_FALSE(edges_enabled(true, p)); // also in the black-and-white mode
    p.edge_subj_alpha = 0.011;
    EXPECT_TRUE(edges_enabled(true, p));
}

TEST(SubjectEdges, ColourModeAddsTheScaledEdgeWithSaturation) {
    // The second colour differs in each channel and has a zero, so swapped channels or a gain
    // applied to the wrong one would show.
    for (const std::array<int, 3> colour : {std::array<int, 3>{211, 211, 211}, {200, 100, 0}}) {
        const cv::Mat before = square_frame();
        cv::Mat frame = before.clone();
        EdgeParams p = raw("Canny");
        p.edge_color_bgr = colour;
        EdgeScratch s;
        draw_subject_edges(frame, full_mask(frame), p, s);

        cv::Mat edges;
        EdgeScratch ref;
        detect_edges(gray_of(before), p, ref, edges);
        int on_dark = 0;
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x) {
                const cv::Vec3b in = before.at<cv::Vec3b>(y, x);
                const cv::Vec3b out = frame.at<cv::Vec3b>(y, x);
                // Unsmoothed Canny output is 0 or 255, so an edge pixel adds exactly the colour
                // and any other pixel adds nothing.
                const bool edge = edges.at<uchar>(y, x) == 255;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(out[c], edge ? std::min(255, in[c] + colour[c]) : in[c]);
                // On the light field 200 + 211 saturates to 255 and hides the exact sum. Edge
                // pixels on the dark square are counted to make sure that unsaturated sums were
                // compared too.
                on_dark += edge && in == cv::Vec3b(40, 40, 40);
            }
        ASSERT_GT(on_dark, 0);
    }
    // (40, 40, 40) under a full edge in the default grey gives (251, 251, 251).
    const auto g = edge_colour_gains({211, 211, 211}, 1.0);
    EXPECT_EQ(40 + cv::saturate_cast<uchar>(255 * g[0]), 251);
    // The gain scales with the opacity.
    EXPECT_DOUBLE_EQ(edge_colour_gains({255, 0, 51}, 0.5)[2], 0.1);
}

TEST(SubjectEdges, DetectorsThresholdsAndTheUnknownName) {
    const cv::Mat gray = gray_of(square_frame());
    EdgeScratch s;
    // Any other name is Canny with the panel's lower threshold and 150.
    EdgeParams p = raw("Prewitt");
    // The minimum is truncated to 60. The maximum of 20 must have no effect, since an unknown name
    // uses 150.
    p.edge_subj_min = 60.9;
    p.edge_subj_max = 20;
    cv::Mat got, want;
    detect_edges(gray, p, s, got);
    cv::Canny(gray, want, 60, 150, 3, false);
    EXPECT_EQ(cv::countNonZero(got != want), 0);
    EXPECT_GT(cv::countNonZero(got), 0);

    // Sobel, Scharr and Laplacian: values not above the minimum become 0, the
    // others keep their value; a minimum of 0 removes nothing.
    for (const char* m : {"Sobel", "Scharr", "Laplacian"}) {
        SCOPED_TRACE(m);
        cv::Mat soft_gray;
        cv::GaussianBlur(gray, soft_gray, {7, 7}, 2.0); // weak responses too
        EdgeParams all = raw(m);
        all.edge_subj_min = 0;
        cv::Mat every, kept;
        detect_edges(soft_gray, all, s, every);
        EdgeParams cut = raw(m);
        cut.edge_subj_min = 50;
        detect_edges(soft_gray, cut, s, kept);
        int weak = 0;
        for (int i = 0; i < static_cast<int>(every.total()); ++i) {
            const uchar e = every.data[i], k = kept.data[i];
            // Counts the responses from 1 to 50 that the threshold has to remove; 50 itself goes,
            // 51 stays. Without such values the comparison would prove nothing.
            weak += e > 0 && e <= 50;
            ASSERT_EQ(k, e > 50 ? e : 0);
        }
        EXPECT_GT(weak, 0);
    }

    // Sobel is the mean of the two absolute derivatives.
    cv::Mat gx, gy, ax, ay, mean, sobel;
    // The derivatives need a signed type because a light-to-dark step is negative. convertScaleAbs
    // then takes the absolute value and saturates: a step of 160 gives 160 * 4 = 640, stored as
    // 255.
    cv::Sobel(gray, gx, CV_16S, 1, 0, 3);
    cv::Sobel(gray, gy, CV_16S, 0, 1, 3);
    cv::convertScaleAbs(gx, ax);
    cv::convertScaleAbs(gy, ay);
    cv::addWeighted(ax, 0.5, ay, 0.5, 0, mean);
    EdgeParams sp = raw("Sobel");
    sp.edge_subj_min = 0;
    detect_edges(gray, sp, s, sobel);
    EXPECT_EQ(cv::countNonZero(sobel != mean), 0);

    // Thickness 1 draws thin lines; 3 dilates them with an ellipse.
    EdgeParams thin = raw("Canny"), thick = raw("Canny");
    // The thickness is truncated, so 3.9 acts as 3.
    thick.edge_thick = 3.9;
    cv::Mat a, b, dilated;
    detect_edges(gray, thin, s, a);
    detect_edges(gray, thick, s, b);
    cv::dilate(a, dilated, cv::getStructuringElement(cv::MORPH_ELLIPSE, {3, 3}));
    EXPECT_EQ(cv::countNonZero(b != dilated), 0);
    EXPECT_GT(cv::countNonZero(b), cv::countNonZero(a));
}

TEST(SubjectEdges, OnlyInsideTheSubjectAndTheBlackAndWhiteDrawing) {
    const cv::Mat before = square_frame();
    // The subject is the right half, at 128; the left half at 127 is background.
    cv::Mat mask(before.size(), CV_8UC1, cv::Scalar(127));
    mask(cv::Rect(24, 0, 24, 40)).setTo(128);
    cv::Mat inside;
    cv::compare(mask, 127, inside, cv::CMP_GT);
    cv::Mat edges;
    {
        EdgeScratch ref;
        // The edges come from the whole frame and not from a masked copy, so the border of the
        // mask itself must not appear as a line.
        detect_edges(gray_of(before), raw("Canny"), ref, edges);
    }
    // Background pixels must equal the input exactly, and each subject pixel must be either the
    // line colour or the flat subject colour. The line count keeps a drawing without lines from
    // passing.
    auto check = [&](const cv::Mat& out, cv::Vec3b subject, cv::Vec3b line) {
        int lines = 0;
        for (int y = 0; y < out.rows; ++y)
            for (int x = 0; x < out.cols; ++x) {
                const cv::Vec3b px = out.at<cv::Vec3b>(y, x);
                if (!inside.at<uchar>(y, x)) {
                    ASSERT_EQ(px, before.at<cv::Vec3b>(y, x)) << x << "," << y;
                    continue;
                }
                const bool edge = edges.at<uchar>(y, x) != 0;
                lines += edge;
                ASSERT_EQ(px, edge ? line : subject) << x << "," << y;
            }
        EXPECT_GT(lines, 0);
    };

    for (bool invert : {false, true}) {
        cv::Mat frame = before.clone();
        EdgeParams p = raw("Canny");
        p.edge_subj_bw = true;
        p.edge_subj_invert = invert;
        p.edge_subj_alpha = 0.02; // only switches the drawing on
        EdgeScratch s;
        draw_subject_edges(frame, mask, p, s);
        if (invert)
            check(frame, {255, 255, 255}, {0, 0, 0});
        else
            check(frame, {0, 0, 0}, {220, 220, 220});
    }

    // Below 0.99 the drawing is blended with the frame, inside the subject only.
    cv::Mat frame = before.clone();
    EdgeParams p = raw("Canny");
    p.edge_subj_bw = true;
    p.edge_subj_bw_alpha = 0.5;
    EdgeScratch s;
    draw_subject_edges(frame, mask, p, s);
    const cv::Vec3b light = before.at<cv::Vec3b>(2, 40);
    // Row 2, column 40 lies in the subject, away from the square's outline. It blends 200 with the
    // black drawing: 200 * 0.5 + 0 * 0.5 = 100.
    EXPECT_EQ(frame.at<cv::Vec3b>(2, 40), cv::Vec3b(100, 100, 100)) << light;
    EXPECT_EQ(frame.at<cv::Vec3b>(2, 2), before.at<cv::Vec3b>(2, 2));

    // A float mask counts above 0.5.
    cv::Mat fmask(before.size(), CV_32FC1, cv::Scalar(0.5f));
    // 0.5 itself is still background and 0.51 is subject, the same split as 127 and 128 in the
    // byte mask, so the same check applies.
    fmask(cv::Rect(24, 0, 24, 40)).setTo(0.51f);
    cv::Mat fout = before.clone();
    EdgeParams bw = raw("Canny");
    bw.edge_subj_bw = true;
    EdgeScratch fs;
    draw_subject_edges(fout, fmask, bw, fs);
    check(fout, {0, 0, 0}, {220, 220, 220});
}

TEST(SubjectEdges, RunningAverageAndItsReset) {
    const cv::Mat a = square_frame();
    const cv::Mat blank(a.size(), CV_8UC3, cv::Scalar::all(200));
    EdgeParams p = raw("Canny");
    p.edge_subj_bw = true; // the drawn lines show the smoothed edge picture as it is kept
    p.edge_smooth = 0.5;
    EdgeScratch s;
    cv::Mat f = a.clone();
    draw_subject_edges(f, full_mask(f), p, s);
    // First frame: half of 255 (127.5 rounds to 128) over the zeroed average.
    double lo, hi;
    cv::minMaxLoc(s.smoothed, &lo, &hi);
    EXPECT_EQ(hi, 128);
    // The edges fade once the picture has none: 64 after the next frame.
    f = blank.clone();
    draw_subject_edges(f, full_mask(f), p, s);
    // The average is kept as a float: 127.5 * 0.5 = 63.75, which is shown as 64.
    cv::minMaxLoc(s.smoothed, &lo, &hi);
    EXPECT_EQ(hi, 64);

    // Without smoothing only the current frame shows, and the average becomes it.
    p.edge_smooth = 0.01;
    // 0.01 is still treated as no smoothing. The average is overwritten with the current edges
    // instead of being left as it was, so it holds the full 255 at once.
    f = a.clone();
    draw_subject_edges(f, full_mask(f), p, s);
    cv::minMaxLoc(s.acc, &lo, &hi);
    EXPECT_EQ(hi, 255);
    f = blank.clone();
    draw_subject_edges(f, full_mask(f), p, s);
    // This is the square's corner in the earlier picture. The blank one has no edge there, so only
    // the flat black of the subject is left.
    EXPECT_EQ(f.at<cv::Vec3b>(10, 12), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(cv::countNonZero(s.acc), 0);

    // A new size starts the average from nothing.
    p.edge_smooth = 0.5;
    cv::Mat big = square_frame(64, 48);
    draw_subject_edges(big, full_mask(big), p, s);
    // accumulateWeighted needs an average of the same size as its input, so the old one cannot be
    // carried over. The maximum of 128 is the first-frame value again.
    EXPECT_EQ(s.acc.size(), big.size());
    cv::minMaxLoc(s.smoothed, &lo, &hi);
    EXPECT_EQ(hi, 128);
}

TEST(SubjectEdges, MaskOfAnotherSizeIsAnError) {
    cv::Mat frame = square_frame();
    const cv::Mat before = frame.clone();
    EdgeScratch s;
    EXPECT_THROW(
        draw_subject_edges(frame, cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)), EdgeParams{}, s),
        std::invalid_argument);
    // The refusal must come before any drawing, so the frame is still as it was.
    EXPECT_EQ(cv::countNonZero(gray_of(frame) != gray_of(before)), 0);
}

TEST(SubjectEdges, ColourModeEqualsTheWholePictureSteps) {
    // The one-pass colour step against the steps it replaces (subject mask,
    // masked copy, three scaled conversions, merge, saturated add), over a
    // few frames of a noisy picture so that the smoothed edges take many
    // values, with a soft byte mask and a float one.
    const int w = 320, h = 200;
    cv::Mat byte_mask(h, w, CV_8UC1);
    // The ramp climbs by less than 1 per column, so every byte value occurs: column 160 holds 127
    // and column 161 holds 128.
    for (int x = 0; x < w; ++x)
        byte_mask.col(x).setTo(x * 255 / (w - 1)); // 127 and 128 both occur
    cv::Mat float_mask;
    // 127 / 255 is just below 0.5 and 128 / 255 just above, so the float mask splits the frame at
    // the same column as the byte mask.
    byte_mask.convertTo(float_mask, CV_32F, 1.0 / 255);
    // An opacity of 2.5 pushes gains above 1: for 200 it is 200 / 255 * 2.5 = 1.96, so strong
    // edges saturate while being scaled, before they are added to the picture.
    const struct {
        const char* name;
        cv::Mat mask;
        std::array<int, 3> colour;
        double alpha, smooth;
    } cases[] = {{"byte mask, grey", byte_mask, {211, 211, 211}, 1.0, 0.5},
                 {"float mask, odd colour", float_mask, {255, 37, 130}, 0.73, 0.8},
                 {"byte mask, unsmoothed", byte_mask, {90, 200, 15}, 2.5, 0.0}};
    for (const auto& c : cases) {
        EdgeParams p;
        p.edge_method = "Sobel"; // graded edges, not only 0 and 255
        p.edge_subj_min = 10;
        p.edge_color_bgr = c.colour;
        p.edge_subj_alpha = c.alpha;
        p.edge_smooth = c.smooth;
        // Each side keeps its own average across the three frames, so an error in one cannot leak
        // into the other and cancel out.
        EdgeScratch fast, slow;
        cv::RNG rng(4);
        for (int frame_no = 0; frame_no < 3; ++frame_no) {
            cv::Mat picture(h, w, CV_8UC3);
            rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
            cv::GaussianBlur(picture, picture, {5, 5}, 1.2);
            cv::Mat got = picture.clone();
            draw_subject_edges(got, c.mask, p, fast);

            // The same detection and average through the black-and-white path's
            // buffers, then the old colour steps.
            cv::Mat gray;
            cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
            // The blur happens here because detect_edges works on the grey picture as it is handed
            // in.
            cv::GaussianBlur(gray, gray,
                             {edge_blur_kernel(p.edge_sigma), edge_blur_kernel(p.edge_sigma)},
                             p.edge_sigma, p.edge_sigma);
            cv::Mat edges;
            detect_edges(gray, p, slow, edges);
            if (slow.acc.empty())
                slow.acc = cv::Mat::zeros(edges.size(), CV_32FC1);
            // This header shares the pixels of edges, so the conversion below writes over them; by
            // then they have been added to the average.
            cv::Mat smoothed = edges;
            if (p.edge_smooth > 0.01) {
                // The new frame weighs 1 - edge_smooth: with 0.8, the average becomes 0.8 of the
                // old one plus 0.2 of the new edges.
                cv::accumulateWeighted(edges, slow.acc, 1.0 - p.edge_smooth);
                slow.acc.convertTo(smoothed, CV_8U);
            }
            cv::Mat subject, subj_edges(picture.size(), CV_8UC1, cv::Scalar(0));
            subject_mask_u8(c.mask, subject);
            // subj_edges starts at zero and the copy touches subject pixels only, so the
            // background gets nothing added.
            smoothed.copyTo(subj_edges, subject);
            const auto gains = edge_colour_gains(p.edge_color_bgr, p.edge_subj_alpha);
            cv::Mat channels[3], coloured;
            // Each channel is rounded and saturated on its own before the addition: an edge of 100
            // with gain 211 / 255 gives 82.7, stored as 83.
            for (int k = 0; k < 3; ++k)
                subj_edges.convertTo(channels[k], CV_8U, gains[static_cast<size_t>(k)]);
            cv::merge(channels, 3, coloured);
            cv::Mat expected;
            cv::add(picture, coloured, expected);

            // Equality would mean little on an almost blank edge picture, so more than 100 edge
            // pixels are required.
            ASSERT_GT(cv::countNonZero(subj_edges), 100) << c.name;
            EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0)
                << c.name << " frame " << frame_no;
        }
    }
}

namespace {

// The effect as the plain sequence of whole-frame OpenCV calls, kept to check
// the banded detection against.
struct Reference {
    // Carried from one draw to the next, which ties an instance to one sequence of frames.
    cv::Mat acc;

    // The average is updated from the edges of the whole frame and masked only afterwards. An edge
    // seen outside the subject therefore still counts when the mask later moves over it; masking
    // first would change the following frames.
    void draw(cv::Mat& frame, const cv::Mat& mask, const EdgeParams& p) {
        cv::Mat gray, edges;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        // Size 0 has to skip the call, because GaussianBlur reads a zero size as a request to
        // derive it from sigma.
        if (const int k = edge_blur_kernel(p.edge_sigma))
            cv::GaussianBlur(gray, gray, {k, k}, p.edge_sigma, p.edge_sigma);
        const int e_min = static_cast<int>(std::trunc(p.edge_subj_min));
        auto mean_of = [&](const cv::Mat& gx, const cv::Mat& gy) {
            cv::Mat ax, ay;
            cv::convertScaleAbs(gx, ax);
            cv::convertScaleAbs(gy, ay);
            cv::addWeighted(ax, 0.5, ay, 0.5, 0, edges);
        };
        cv::Mat gx, gy;
        if (p.edge_method == "Sobel") {
            cv::Sobel(gray, gx, CV_16S, 1, 0, 3);
            cv::Sobel(gray, gy, CV_16S, 0, 1, 3);
            mean_of(gx, gy);
        } else if (p.edge_method == "Scharr") {
            cv::Scharr(gray, gx, CV_16S, 1, 0);
            cv::Scharr(gray, gy, CV_16S, 0, 1);
            mean_of(gx, gy);
        } else if (p.edge_method == "Laplacian") {
            cv::Laplacian(gray, gx, CV_16S, 3);
            cv::convertScaleAbs(gx, edges);
        } else {
            const int e_max =
                p.edge_method == "Canny" ? static_cast<int>(std::trunc(p.edge_subj_max)) : 150;
            // Canny swaps its two thresholds when the first is the larger, so 120 and 30 act as 30
            // and 120. The setting with crossed thresholds depends on this.
            cv::Canny(gray, edges, e_min, e_max, 3, false);
        }
        if (edges.empty())
            edges = cv::Mat::zeros(frame.size(), CV_8UC1);
        const bool canny =
            p.edge_method != "Sobel" && p.edge_method != "Scharr" && p.edge_method != "Laplacian";
        // THRESH_TOZERO keeps values strictly above the minimum. Canny is left out because it has
        // already used the minimum as its lower threshold.
        if (!canny && e_min > 0)
            cv::threshold(edges, edges, e_min, 255, cv::THRESH_TOZERO);
        const int thick = static_cast<int>(std::trunc(p.edge_thick));
        if (thick > 1)
            cv::dilate(edges, edges, cv::getStructuringElement(cv::MORPH_ELLIPSE, {thick, thick}));

        // Covers the first frame, when the average is empty, as well as a change of size.
        if (acc.size() != edges.size())
            acc = cv::Mat::zeros(edges.size(), CV_32FC1);
        cv::Mat smoothed = edges;
        if (p.edge_smooth > 0.01) {
            cv::accumulateWeighted(edges, acc, 1.0 - p.edge_smooth);
            acc.convertTo(smoothed, CV_8U);
        } else {
            // Keeps the average in step while smoothing is off, so turning it on later continues
            // from the latest edges and not from an old picture.
            edges.convertTo(acc, CV_32F);
        }

        cv::Mat subject, subj_edges(frame.size(), CV_8UC1, cv::Scalar(0));
        subject_mask_u8(mask, subject);
        smoothed.copyTo(subj_edges, subject);
        if (!p.edge_subj_bw) {
            const auto gains = edge_colour_gains(p.edge_color_bgr, p.edge_subj_alpha);
            cv::Mat channels[3], coloured;
            for (int k = 0; k < 3; ++k)
                subj_edges.convertTo(channels[k], CV_8U, gains[static_cast<size_t>(k)]);
            cv::merge(channels, 3, coloured);
            cv::add(frame, coloured, frame);
            return;
        }
        const cv::Scalar bg = p.edge_subj_invert ? cv::Scalar::all(255) : cv::Scalar::all(0);
        const cv::Scalar fg = p.edge_subj_invert ? cv::Scalar::all(0) : cv::Scalar::all(220);
        cv::Mat layer = frame.clone();
        // The flat background goes first and the lines over it. Any nonzero value in subj_edges
        // selects the full line colour, so an edge that has faded to 1 is drawn as strongly as one
        // of 255.
        layer.setTo(bg, subject);
        layer.setTo(fg, subj_edges);
        // The layer began as a copy of the frame and was changed only inside the subject, so
        // copying all of it leaves the background as it was.
        if (p.edge_subj_bw_alpha >= 0.99) {
            layer.copyTo(frame);
            return;
        }
        cv::Mat blended;
        cv::addWeighted(frame, 1.0 - p.edge_subj_bw_alpha, layer, p.edge_subj_bw_alpha, 0, blended);
        blended.copyTo(frame, subject);
    }
};

// Pictures with edges everywhere, up to the frame's border: blurred noise
// (fine or coarse grain, so that contours are short or run across many
// rows), with hard-edged blocks on top.
cv::Mat busy_picture(cv::Size size, int seed, int grain) {
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    // The division rounds up, so even a 1x1 picture has a noise cell: for width 96 and grain 9 it
    // gives 104 / 9 = 11 cells.
    const cv::Size small((size.width + grain - 1) / grain, (size.height + grain - 1) / grain);
    cv::Mat noise(small, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat f;
    // With grain 1 the sizes are equal and nearest-neighbour leaves the noise as it is; larger
    // grains are spread smoothly.
    cv::resize(noise, f, size, 0, 0, grain > 1 ? cv::INTER_CUBIC : cv::INTER_NEAREST);
    for (int i = 0; i < 4; ++i) {
        // Corners may lie up to a quarter of the size outside the picture, so that some blocks are
        // cut by its border.
        const cv::Point a(rng.uniform(-size.width / 4, size.width),
                          rng.uniform(-size.height / 4, size.height));
        const cv::Scalar c(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        cv::rectangle(f, a, a + cv::Point(size.width / 3 + 1, size.height / 3 + 1), c, cv::FILLED);
    }
    return f;
}

// A subject shape reaching the top and bottom rows, soft at its border (so
// that 127/128 and 0.5 both occur), as a byte or a float mask.
cv::Mat subject_of(cv::Size size, bool as_float) {
    cv::Mat m(size, CV_8UC1, cv::Scalar(0));
    // The vertical half axis is 2 longer than half the height, which carries the shape past the
    // top and bottom rows.
    cv::ellipse(m, {size.width / 2, size.height / 2}, {size.width / 3 + 1, size.height / 2 + 2}, 0,
                0, 360, cv::Scalar(255), cv::FILLED);
    cv::GaussianBlur(m, m, {9, 9}, 0);
    if (!as_float)
        return m;
    cv::Mat f;
    m.convertTo(f, CV_32F, 1.0 / 255);
    return f;
}

} // namespace

TEST(SubjectEdges, BandedDetectionEqualsTheWholeFrameCalls) {
    struct Setting {
        const char* name;
        double sigma, e_min, e_max, thick, smooth;
        bool bw, invert;
        double bw_alpha;
        bool float_mask;
    };
    const Setting settings[] = {
        {"defaults", 1.5, 50, 150, 1, 0.5, false, false, 1.0, false},
        {"no blur, no smoothing", 0.0, 50, 150, 1, 0.0, false, false, 1.0, false},
        {"light blur, thick 3, float mask", 0.4, 20, 90, 3.7, 0.83, false, false, 1.0, true},
        {"wide blur, thick 2", 3.2, 10, 40, 2, 0.3, false, false, 1.0, false},
        {"no threshold, swapped Canny ones", 1.0, 0, -1, 1, 0.5, false, false, 1.0, false},
        {"thresholds cross", 0.8, 120, 30, 1, 0.6, false, false, 1.0, true},
        {"black and white", 1.5, 50, 150, 1, 0.5, true, false, 1.0, false},
        {"inverted, blended, float", 1.2, 35, 100, 3, 0.7, true, true, 0.6, true},
    };
    const char* methods[] = {"Canny", "Sobel", "Scharr", "Laplacian", "Prewitt"};
    // Tall enough for many bands; narrow and tiny ones for the borders.
    const cv::Size sizes[] = {{96, 500}, {161, 123}, {7, 5}, {1, 1}, {3, 97}, {130, 2}};
    for (const char* method : methods)
        for (const Setting& st : settings)
            for (const cv::Size size : sizes) {
                EdgeParams p;
                p.edge_method = method;
                p.edge_sigma = st.sigma;
                p.edge_subj_min = st.e_min;
                // A maximum of -1 in the table is a marker for 25.
                p.edge_subj_max = st.e_max < 0 ? 25 : st.e_max;
                p.edge_thick = st.thick;
                p.edge_smooth = st.smooth;
                p.edge_subj_bw = st.bw;
                p.edge_subj_invert = st.invert;
                p.edge_subj_bw_alpha = st.bw_alpha;
                // Above 1 on purpose: the first channel's gain is 230 / 255 * 1.3 = 1.17, so a
                // full edge passes 255 and has to saturate.
                p.edge_subj_alpha = 1.3;
                p.edge_color_bgr = {230, 120, 45};
                const cv::Mat mask = subject_of(size, st.float_mask);
                // Fresh state for each combination of method, setting and size, then shared by its
                // three frames.
                EdgeScratch s;
                Reference ref;
                // Several frames, for the running average.
                for (int n = 0; n < 3; ++n) {
                    SCOPED_TRACE(testing::Message()
                                 << method << ", " << st.name << ", " << size << ", frame " << n);
                    // The middle frame has coarse grain, so long contours across many rows follow
                    // and precede fine ones in the same average.
                    const cv::Mat picture = busy_picture(size, 7 * n + 1, n == 1 ? 9 : 1);
                    cv::Mat got = picture.clone(), want = picture.clone();
                    draw_subject_edges(got, mask, p, s);
                    ref.draw(want, mask, p);
                    ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
                }
            }
}

TEST(SubjectEdges, BandedDetectionAcrossTicksAndASizeChange) {
    // The tick's size at OpenCV's render thread count, with a size change in
    // the middle: the average starts again and stays equal to the plain one.
    const int threads = cv::getNumThreads();
    // The thread count is a global OpenCV setting, which is why the previous value was read first.
    cv::setNumThreads(3);
    for (const char* method : {"Canny", "Sobel"}) {
        SCOPED_TRACE(method);
        EdgeParams p;
        p.edge_method = method;
        EdgeScratch s;
        Reference ref;
        // Sizes come in pairs so that the second frame of a pair uses a carried average. The
        // return to 1280x720 must start from zero and not from the average left by the first two
        // frames.
        const cv::Size sizes[] = {{1280, 720}, {1280, 720}, {640, 360}, {640, 360}, {1280, 720}};
        int n = 0;
        for (const cv::Size size : sizes) {
            ++n;
            const cv::Mat picture = busy_picture(size, n, n % 2 ? 1 : 5);
            const cv::Mat mask = subject_of(size, false);
            cv::Mat got = picture.clone(), want = picture.clone();
            draw_subject_edges(got, mask, p, s);
            ref.draw(want, mask, p);
            ASSERT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << "frame " << n;
        }
    }
    cv::setNumThreads(threads);
}
