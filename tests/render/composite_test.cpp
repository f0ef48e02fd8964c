/*
 * Checks how the subject is laid over the background, from a single blended pixel up to whole
 * frames in each freeze mode. The one-pass composite is held against Reference, a chain of plain
 * OpenCV calls, with and without a colour table applied on the way. The subject effect chain is
 * tested next, above all its option to leave per-pixel steps to that table. The last tests run
 * compose_frame(), which joins chain, sway and blend and advances the counters in FreezeState.
 * Most comparisons are exact, since the fast paths must not change a single bit.
 */
#include "render/composite.h"
#include "render/composition_stages.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::render {
namespace {

// A subject group and effect switches of the test's own, read by the
// composition as the tick's would be.
struct Subject {
    inputs::SubjectGrade grade;
    inputs::EffectSwitches filters;
    // Implicit, so a Subject can be handed straight to subject_effect_chain() and compose_frame().
    operator SubjectSettings() const { return {grade, filters}; }
};

// The order matters: cv::norm throws on pictures of different size or type, so those are ruled out
// first.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}
cv::Mat noise(cv::Size size, int type, int seed) {
    cv::Mat m(size, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// The composite as a chain of whole-image OpenCV operations.
struct Reference {
    // Every intermediate is kept as a member, so tests can compare each layer and not just the
    // final picture.
    cv::Mat alpha_3c, inv, fg_b, bg_b, out;
    Reference(const cv::Mat& subject, const cv::Mat& alpha, const cv::Mat& bg) {
        cv::cvtColor(alpha, alpha_3c, cv::COLOR_GRAY2BGR);
        // Each product is rounded by itself before the sum, and the one-pass version has to do the
        // same. Subject 1 at alpha 102 over background 2 gives 0.4 and 1.2, rounded to 0 and 1, so
        // 1; rounding the sum 1.6 once would give 2.
        cv::multiply(subject, alpha_3c, fg_b, 1.0 / 255.0, CV_8U);
        cv::bitwise_not(alpha_3c, inv);
        cv::multiply(bg, inv, bg_b, 1.0 / 255.0, CV_8U);
        cv::add(fg_b, bg_b, out);
    }
};

TEST(Composite, OnePassEqualsTheOperationChainForEveryValue) {
    // Every (subject, alpha, background) triple once: x = subject + 256 * alpha, row = background.
    cv::Mat subject(256, 65536, CV_8UC3), alpha(256, 65536, CV_8UC1), bg(256, 65536, CV_8UC3);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 65536; ++x) {
            // The low byte of x is the subject and the high byte the alpha, so 65536 columns by
            // 256 rows hold all 2^24 triples. Just the first channel meets them all; the other two
            // run against it, so that mixed-up channels show.
            const uchar f = static_cast<uchar>(x & 255);
            subject.at<cv::Vec3b>(y, x) = {f, static_cast<uchar>(255 - f), static_cast<uchar>(y)};
            alpha.at<uchar>(y, x) = static_cast<uchar>(x >> 8);
            bg.at<cv::Vec3b>(y, x) = {static_cast<uchar>(y), f, static_cast<uchar>(255 - y)};
        }
    cv::Mat out;
    composite_one_pass(subject, alpha, bg, out);
    EXPECT_TRUE(same(out, Reference(subject, alpha, bg).out));
}

TEST(Composite, IntermediatesAndOddWidthsMatch) {
    // Widths that do and do not fill a vector register, down to a single pixel, so that both the
    // fast loop and its leftover pixels are compared.
    for (cv::Size size : {cv::Size(37, 5), cv::Size(16, 3), cv::Size(1, 1)}) {
        const cv::Mat subject = noise(size, CV_8UC3, 1), bg = noise(size, CV_8UC3, 2);
        const cv::Mat alpha = noise(size, CV_8UC1, 3);
        cv::Mat out, a3, inv, fg, bgb;
        composite_one_pass(subject, alpha, bg, out, &a3, &inv, &fg, &bgb);
        const Reference r(subject, alpha, bg);
        EXPECT_TRUE(same(out, r.out)) << size;
        EXPECT_TRUE(same(a3, r.alpha_3c)) << size;
        EXPECT_TRUE(same(inv, r.inv)) << size;
        EXPECT_TRUE(same(fg, r.fg_b)) << size;
        EXPECT_TRUE(same(bgb, r.bg_b)) << size;
    }
    // A region of a larger image (rows not contiguous).
    const cv::Mat big = noise({40, 20}, CV_8UC3, 4), bigbg = noise({40, 20}, CV_8UC3, 5);
    const cv::Mat biga = noise({40, 20}, CV_8UC1, 6);
    const cv::Rect roi(3, 2, 33, 9);
    cv::Mat out;
    composite_one_pass(big(roi), biga(roi), bigbg(roi), out);
    EXPECT_TRUE(same(out, Reference(big(roi), biga(roi), bigbg(roi)).out));
}

TEST(Composite, AlphaArithmetic) {
    struct Case {
        uchar f, a, b, expected;
    };
    // Traced for 200 over 100 at alpha 128: 200 * 128 / 255 = 100.4 and 100 * 127 / 255 = 49.8,
    // rounded to 100 and 50, so 150. White over white must stay 255, here 128 + 127, and 1 at
    // alpha 127 gives 0.498, which rounds to 0.
    for (Case c : {Case{200, 255, 100, 200}, Case{200, 0, 100, 100}, Case{200, 128, 100, 150},
                   Case{255, 128, 255, 255}, Case{1, 127, 0, 0}}) {
        const cv::Mat subject(2, 20, CV_8UC3, cv::Scalar::all(c.f));
        const cv::Mat alpha(2, 20, CV_8UC1, cv::Scalar(c.a));
        const cv::Mat bg(2, 20, CV_8UC3, cv::Scalar::all(c.b));
        CompositeBuffers b;
        b.ensure(20, 2);
        standard_composite(subject, alpha, bg, b, false);
        // The last pixel of the last row: at a width of 20 it lies beyond a 16-pixel block, where
        // a loop's tail does the work.
        EXPECT_EQ(b.std_final.at<cv::Vec3b>(1, 19), cv::Vec3b::all(c.expected))
            << int(c.f) << " over " << int(c.b) << " at " << int(c.a);
    }
}

TEST(Composite, MismatchedInputsAreAnError) {
    cv::Mat out;
    // The alpha is one column too wide. The expected type is std::invalid_argument, which
    // cv::Exception is not, so the function has to check its inputs before OpenCV does.
    EXPECT_THROW(composite_one_pass(cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 5, CV_8UC1),
                                    cv::Mat(4, 4, CV_8UC3), out),
                 std::invalid_argument);
    // One entry short, the wrong depth and an unsupported channel count: a table needs 256 entries
    // of 8 bits in one or three channels.
    for (const cv::Mat& table :
         {cv::Mat(1, 255, CV_8UC1), cv::Mat(1, 256, CV_16UC1), cv::Mat(1, 256, CV_8UC2)})
        EXPECT_THROW(composite_one_pass(cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 4, CV_8UC1),
                                        cv::Mat(4, 4, CV_8UC3), out, nullptr, nullptr, nullptr,
                                        nullptr, table),
                     std::invalid_argument);
}

// A posterisation (one channel) and a grade that treats the channels apart.
cv::Mat grey_table() {
    // Steps of 40 with the middle as output: 0-39 become 20. The cap is needed from 240 up, where
    // 240 + 20 = 260 would wrap to 4 in a byte.
    cv::Mat t(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v)
        t.at<uchar>(v) = static_cast<uchar>(std::min(255, (v / 40) * 40 + 20));
    return t;
}
cv::Mat colour_table() {
    // A column where grey_table() is a row, so both layouts of a table are exercised. Each channel
    // has its own curve: 100 becomes 155, 188 and 50, and a swapped channel cannot pass.
    cv::Mat t(256, 1, CV_8UC3);
    for (int v = 0; v < 256; ++v)
        t.at<cv::Vec3b>(v) = {static_cast<uchar>(255 - v), static_cast<uchar>((v * 7) & 255),
                              static_cast<uchar>(v / 2)};
    return t;
}

// Alphas wholly out, wholly in, soft, and runs of zeros, short and long,
// that do and do not line up with the blocks the composite skips.
std::vector<std::pair<std::string, cv::Mat>> alphas(cv::Size size) {
    // Starts from noise and clears runs that shift from row to row. In row 0 the first condition
    // clears columns 0-44 and the second carries on to 48; 49-56 keep their noise, so the run ends
    // off a multiple of eight.
    cv::Mat runs = noise(size, CV_8UC1, 9);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            if ((x + 7 * y) % 80 < 45 || (x + 3 * y) % 19 < 11)
                runs.at<uchar>(y, x) = 0;
    // Keep the order: other tests pick the runs as entry 3.
    return {{"out", cv::Mat(size, CV_8UC1, cv::Scalar(0))},
            {"in", cv::Mat(size, CV_8UC1, cv::Scalar(255))},
            {"soft", noise(size, CV_8UC1, 8)},
            {"runs", runs}};
}

TEST(Composite, TablesAndRunsOfZeroAlphaMatchTheOperationChain) {
    // Widths about the eight-pixel runs and the vector loops' tails.
    for (cv::Size size :
         {cv::Size(1, 1), cv::Size(7, 3), cv::Size(8, 2), cv::Size(9, 4), cv::Size(37, 5),
          cv::Size(45, 3), cv::Size(64, 2), cv::Size(67, 9), cv::Size(133, 4)}) {
        const cv::Mat subject = noise(size, CV_8UC3, 1), bg = noise(size, CV_8UC3, 2);
        for (const cv::Mat& table : {cv::Mat(), grey_table(), colour_table()}) {
            cv::Mat looked_up;
            // The chain looks the whole subject up first and blends afterwards; the composite does
            // both in one pass and must not differ.
            if (table.empty())
                looked_up = subject;
            else
                cv::LUT(subject, table, looked_up);
            for (const auto& [name, alpha] : alphas(size)) {
                const std::string what = name + " " + std::to_string(size.width) + "x" +
                                         std::to_string(size.height) + " " +
                                         std::to_string(table.channels()) + "-channel";
                const Reference r(looked_up, alpha, bg);
                cv::Mat out, a3, inv, fg, bgb, plain;
                // Run with and without the intermediate layers. Where alpha is 0 a pass may skip
                // the blend, but the layers it was asked for still need their values there: 0 for
                // the subject part and the untouched background for the other.
                composite_one_pass(subject, alpha, bg, out, &a3, &inv, &fg, &bgb, table);
                composite_one_pass(subject, alpha, bg, plain, nullptr, nullptr, nullptr, nullptr,
                                   table);
                EXPECT_TRUE(same(out, r.out)) << what;
                EXPECT_TRUE(same(plain, r.out)) << what;
                EXPECT_TRUE(same(a3, r.alpha_3c)) << what;
                EXPECT_TRUE(same(inv, r.inv)) << what;
                EXPECT_TRUE(same(fg, r.fg_b)) << what;
                EXPECT_TRUE(same(bgb, r.bg_b)) << what;
            }
        }
    }
    // Regions of larger images: rows not contiguous.
    const cv::Mat big = noise({90, 20}, CV_8UC3, 4), bigbg = noise({90, 20}, CV_8UC3, 5);
    // The alpha with runs of zeros, so skipping is also tested where a row's end is not the next
    // row's start.
    const cv::Mat biga = alphas({90, 20})[3].second;
    const cv::Rect roi(3, 2, 81, 9);
    cv::Mat looked_up, out;
    cv::LUT(big(roi), colour_table(), looked_up);
    composite_one_pass(big(roi), biga(roi), bigbg(roi), out, nullptr, nullptr, nullptr, nullptr,
                       colour_table());
    EXPECT_TRUE(same(out, Reference(looked_up, biga(roi), bigbg(roi)).out));
}

TEST(Composite, ComposedTablesAreOneAfterTheOther) {
    const cv::Mat img = noise({50, 3}, CV_8UC3, 3);
    cv::Mat once, twice, direct;
    cv::LUT(img, colour_table(), once);
    cv::LUT(once, grey_table(), twice);
    // The first argument is applied first. An input of 100 becomes (155, 188, 50) in the colour
    // table and then (140, 180, 60) in the grey one; joining one and three channels has to give a
    // three-channel table.
    cv::LUT(img, compose_tables(colour_table(), grey_table()), direct);
    EXPECT_TRUE(same(direct, twice));
}

TEST(CompositeBuffersTest, AllocatedOncePerSize) {
    CompositeBuffers b;
    EXPECT_TRUE(b.ensure(8, 4));
    // The data pointer is the proof: a second ensure() of the same size must keep the memory, not
    // just the size. A smaller size allocates anew, because the buffers have to match the frame
    // exactly.
    const uchar* first = b.std_final.data;
    EXPECT_FALSE(b.ensure(8, 4));
    EXPECT_EQ(b.std_final.data, first);
    EXPECT_EQ(b.fg_16.type(), CV_16UC3);
    EXPECT_TRUE(b.ensure(6, 4));
    EXPECT_EQ(b.bg_mix.size(), cv::Size(6, 4));
}

TEST(SubjectChain, NeutralReturnsTheInputsThemselves) {
    const cv::Mat subject = noise({12, 8}, CV_8UC3, 1);
    const cv::Mat mask = noise({12, 8}, CV_8UC1, 2);
    Subject s;
    s.filters.set(Effect::BlurSubj, true);
    s.grade.blur_subj_val = 0; // the half-size blur skips a zero amount
    auto [fg, alpha] = subject_effect_chain(subject, mask, SubjectBlur::HalfResolution, s, {});
    // Equal data pointers mean that no copy was made. The results can thus share pixels with the
    // inputs, so a caller must not write into them.
    EXPECT_EQ(fg.data, subject.data);
    EXPECT_EQ(alpha.data, mask.data);
}

TEST(SubjectChain, BlurKernels) {
    const cv::Mat subject = noise({96, 64}, CV_8UC3, 7);
    const cv::Mat mask = noise({96, 64}, CV_8UC1, 8);
    // The expected half-size blur: shrink to 48x32, blur there with kernel k, and enlarge again.
    auto half = [&](int k) {
        cv::Mat small, out;
        cv::resize(subject, small, {48, 32}, 0, 0, cv::INTER_LINEAR);
        cv::blur(small, small, {k, k});
        cv::resize(small, out, {96, 64}, 0, 0, cv::INTER_LINEAR);
        return out;
    };
    auto full = [&](int k) {
        cv::Mat out;
        cv::blur(subject, out, {k, k});
        return out;
    };
    struct Case {
        SubjectBlur variant;
        int value, kernel;
    };
    // At half size the kernel is half the amount, rounded down and at least 3: 7 gives 3, 9 gives
    // 4, 80 gives 40. At full size it is the amount itself with the same floor, so an amount of 0
    // still blurs with 3, while at half size it is skipped.
    for (Case c :
         {Case{SubjectBlur::HalfResolution, 1, 3}, Case{SubjectBlur::HalfResolution, 7, 3},
          Case{SubjectBlur::HalfResolution, 8, 4}, Case{SubjectBlur::HalfResolution, 9, 4},
          Case{SubjectBlur::HalfResolution, 80, 40}, Case{SubjectBlur::FullResolution, 0, 3},
          Case{SubjectBlur::FullResolution, 2, 3}, Case{SubjectBlur::FullResolution, 8, 8}}) {
        Subject s;
        s.filters.set(Effect::BlurSubj, true);
        s.grade.blur_subj_val = c.value;
        const auto [fg, alpha] = subject_effect_chain(subject, mask, c.variant, s, {});
        const cv::Mat expected =
            c.variant == SubjectBlur::HalfResolution ? half(c.kernel) : full(c.kernel);
        EXPECT_TRUE(same(fg, expected))
            << (c.variant == SubjectBlur::HalfResolution ? "half" : "full") << " at " << c.value;
        EXPECT_EQ(alpha.data, mask.data) << "the blur leaves the alpha alone";
    }
}

TEST(SubjectChain, PixelatedAlphaFollowsTheSubjectBlocks) {
    const cv::Mat subject = noise({40, 20}, CV_8UC3, 1);
    const cv::Mat mask = noise({40, 20}, CV_8UC1, 2);
    Subject s;
    s.filters.set(Effect::PixelSubj, true);
    s.grade.pixel_subj_val = 10;
    auto [fg, alpha] = subject_effect_chain(subject, mask, SubjectBlur::HalfResolution, s, {});
    // Blocks of 10 divide 40x20 evenly into 4 by 2. Each must be one flat value in both pictures,
    // or the subject's blocks would be cut by an alpha edge running through them.
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            const cv::Rect block(bx * 10, by * 10, 10, 10);
            double lo, hi;
            cv::minMaxLoc(alpha(block), &lo, &hi);
            EXPECT_EQ(lo, hi) << "alpha block " << bx << "," << by;
            const cv::Mat corner(block.size(), CV_8UC3, cv::Scalar(fg.at<cv::Vec3b>(block.tl())));
            EXPECT_EQ(cv::norm(fg(block), corner, cv::NORM_INF), 0) << "subject block";
        }
    // The pixelated alpha has to be a new picture; writing into the given mask would change the
    // caller's data.
    EXPECT_NE(alpha.data, mask.data);
}

// A grade that is a table, offered as one or not; `grades` counts the
// whole-frame grades.
struct TableGrade {
    bool offers_table = true;
    int grades = 0;
    // The hooks hold a pointer to this object, so it must outlive them. An empty table from
    // creative_table tells the chain that the grade has to be run on the whole picture through
    // creative_layer.
    SubjectHooks hooks() {
        SubjectHooks h;
        h.creative_layer = [this](const cv::Mat& img, const cv::Mat&) {
            ++grades;
            cv::Mat out;
            cv::LUT(img, colour_table(), out);
            return out;
        };
        h.creative_table = [this] { return offers_table ? colour_table() : cv::Mat(); };
        return h;
    }
};

TEST(SubjectChain, TableLeftToTheCallerEqualsTheWholeChain) {
    const cv::Mat subject = noise({40, 20}, CV_8UC3, 1);
    const cv::Mat mask = noise({40, 20}, CV_8UC1, 2);
    struct Case {
        bool grade, offers_table, palette, reverse, pixel, blur;
        SubjectBlur variant;
        int blur_val;
        bool grade_in_table, palette_in_table;
    };
    constexpr auto H = SubjectBlur::HalfResolution, F = SubjectBlur::FullResolution;
    // A step can move into the table just when no blur or pixelation comes after it. The grade
    // runs before both, so either one keeps it out, except a half-size blur of 0, which does
    // nothing. The palette normally runs last and can move; with Reverse Order the pixelation
    // follows it, and then neither step can.
    for (Case c : {
             Case{false, false, false, false, false, false, H, 8, false, false},
             Case{false, false, true, false, false, false, H, 8, false, true},
             Case{true, true, false, false, false, false, H, 8, true, false},
             Case{true, true, true, false, false, false, H, 8, true, true},
             Case{true, true, true, true, false, false, F, 8, true, true},
             Case{true, false, true, false, false, false, H, 8, false, true},
             Case{true, true, true, false, false, true, H, 8, false, true},
             Case{true, true, true, false, false, true, H, 0, true, true}, // a zero half blur
             Case{true, true, true, false, false, true, F, 0, false, true},
             Case{true, true, true, false, true, false, H, 8, false, true},
             Case{true, true, true, true, true, false, H, 8, false, false}, // pixelated last
             Case{true, true, true, true, false, true, F, 5, false, true},
         }) {
        Subject s;
        s.filters.set(Effect::PaletteSubj, c.palette);
        // Set even when the palette is switched off, so the first row also shows that the switch
        // decides and not the presence of a table.
        s.grade.palette_subj_lut = std::make_shared<const cv::Mat>(grey_table());
        s.filters.set(Effect::ReverseOrder, c.reverse);
        s.filters.set(Effect::PixelSubj, c.pixel);
        s.grade.pixel_subj_val = 4;
        s.filters.set(Effect::BlurSubj, c.blur);
        s.grade.blur_subj_val = c.blur_val;
        TableGrade grade{c.offers_table};
        const SubjectHooks hooks = c.grade ? grade.hooks() : SubjectHooks{};
        const auto [whole_fg, whole_alpha] =
            subject_effect_chain(subject, mask, c.variant, s, hooks);
        // The whole chain above has already run the grade once, so the count restarts for the call
        // under test.
        grade.grades = 0;
        cv::Mat table;
        // Given a table to fill, the chain leaves the remaining per-pixel steps in it. The
        // returned subject is then unfinished, and the lookup below completes it.
        const auto [fg, alpha] = subject_effect_chain(subject, mask, c.variant, s, hooks, &table);
        cv::Mat looked_up;
        if (table.empty())
            looked_up = fg;
        else
            cv::LUT(fg, table, looked_up);
        const std::string what =
            "grade " + std::to_string(c.grade) + " palette " + std::to_string(c.palette) +
            " reverse " + std::to_string(c.reverse) + " pixel " + std::to_string(c.pixel) +
            " blur " + std::to_string(c.blur) + "/" + std::to_string(c.blur_val);
        EXPECT_TRUE(same(looked_up, whole_fg)) << what;
        EXPECT_TRUE(same(alpha, whole_alpha)) << what;
        EXPECT_EQ(table.empty(), !c.grade_in_table && !c.palette_in_table) << what;
        // The grade must be applied once: either as a whole-frame pass or inside the table, never
        // both.
        EXPECT_EQ(grade.grades, c.grade && !c.grade_in_table ? 1 : 0) << what;
    }
}

TEST(SubjectGradeTable, LooksUpAsTheGradeDoes) {
    const cv::Mat img = noise({64, 48}, CV_8UC3, 5), mask = noise({64, 48}, CV_8UC1, 6);
    struct Case {
        effects::SubjectGradeSettings s;
        bool table;
    };
    for (Case c : {Case{{}, true}, Case{{1.0, 1.4, 1.0, 0.0, 1.0}, true},
                   Case{{0.8, 1.0, 0.6, 12.0, 1.0}, true}, Case{{1.3, 0.7, 1.8, -7.5, 1.0}, true},
                   Case{{1.0, 1.0, 1.0, 0.0, 1.0}, false}, Case{{1.15, 1.0, 1.0, 0.0, 0.5}, false},
                   Case{{1.0, 1.0, 1.0, 0.0, 0.0}, false}}) {
        effects::SubjectGrade grade;
        cv::Mat scratch, dst;
        const cv::Mat table = subject_grade_table(grade, c.s, scratch);
        // The mask is noise, so a grade whose result depended on it could not agree with a plain
        // table lookup.
        const cv::Mat graded = grade.apply(img, mask, c.s, dst);
        ASSERT_EQ(!table.empty(), c.table) << c.s.bright << " " << c.s.sat;
        // No table means that the grade has to run on the picture itself, so there is no lookup to
        // compare.
        if (table.empty())
            continue;
        cv::Mat looked_up;
        cv::LUT(img, table, looked_up);
        EXPECT_TRUE(same(looked_up, graded)) << c.s.bright << " " << c.s.balance;
    }
}

// Frozen picture, camera and backgrounds in flat colours, so every pixel of
// a mode's result can be written down.
struct ModeFixture : ::testing::Test {
    static constexpr int W = 32, H = 16;
    cv::Mat camera{H, W, CV_8UC3, cv::Scalar(200, 200, 200)};
    cv::Mat live_mask{H, W, CV_8UC1, cv::Scalar(128)};
    cv::Mat bg_live{H, W, CV_8UC3, cv::Scalar(100, 100, 100)};
    cv::Mat bg_frozen{H, W, CV_8UC3, cv::Scalar(20, 40, 60)};
    std::shared_ptr<const FrozenPicture> frozen = std::make_shared<const FrozenPicture>(
        FrozenPicture{cv::Mat(H, W, CV_8UC3, cv::Scalar(250, 0, 50)),
                      cv::Mat(H, W, CV_8UC1, cv::Scalar(255))});
    FreezeState state;
    CompositeBuffers buffers;
    Subject settings;

    // Sets the mode in both places that compose_frame() gets, the shared state and this frame's
    // flags, so that they agree. state lives as long as the fixture, so its step counters carry
    // over from one run() to the next.
    ComposeResult run(FreezeMode mode, double p, bool hold = false) {
        state.current_mode = mode;
        ModeFlags f;
        f.mode = mode;
        f.is_live = mode == FreezeMode::Live;
        f.is_fading_out = mode == FreezeMode::FadingOut;
        f.p = p;
        f.frozen = frozen;
        ComposeInputs in;
        in.proc_frame = camera;
        in.live_mask = live_mask;
        in.bg_live = bg_live;
        in.bg_frozen = bg_frozen;
        in.flags = &f;
        in.hold_background = hold;
        in.wall_time = 1234.5;
        return compose_frame(in, settings, {}, buffers, state);
    }
    // The centre pixel, because the sway can move the picture by a few pixels and bring a black
    // border in at the edges.
    static cv::Vec3b at(const ComposeResult& r) { return r.final.at<cv::Vec3b>(H / 2, W / 2); }
};

TEST_F(ModeFixture, Hold) {
    struct Case {
        FreezeMode mode;
        double p;
        cv::Vec3b expected;
    };
    // On hold just the background is expected, with no subject over it. In the fade at 0.5 it is
    // the even mix of both: (20 + 100) / 2 = 60, then 70 and 80.
    for (Case c : {Case{FreezeMode::Live, 0.0, {100, 100, 100}},
                   Case{FreezeMode::HardFreeze, 0.0, {20, 40, 60}},
                   Case{FreezeMode::FadingIn, 0.0, {20, 40, 60}},
                   Case{FreezeMode::FadingOut, 0.5, {60, 70, 80}},
                   Case{FreezeMode::FadingOut, 1.0, {100, 100, 100}}}) {
        const ComposeResult r = run(c.mode, c.p, true);
        EXPECT_EQ(at(r), c.expected) << mode_name(c.mode);
        EXPECT_EQ(r.next, AfterCompose::Nothing);
        EXPECT_NE(r.final.data, bg_live.data) << "later stages draw into final";
        EXPECT_NE(r.final.data, bg_frozen.data);
    }
    EXPECT_EQ(state.current_mode.load(), FreezeMode::FadingOut) << "hold never ends a fade";
}

TEST_F(ModeFixture, LiveAndFrozen) {
    const ComposeResult live = run(FreezeMode::Live, 0.0);
    EXPECT_EQ(at(live), cv::Vec3b(150, 150, 150)); // 100 + 50
    EXPECT_EQ(live.next, AfterCompose::CustomGraph);

    const ComposeResult still = run(FreezeMode::HardFreeze, 0.0);
    // The frozen mask is 255 throughout, so the frozen picture covers its background completely.
    EXPECT_EQ(at(still), cv::Vec3b(250, 0, 50));
    EXPECT_EQ(still.next, AfterCompose::FrozenChain);
    EXPECT_EQ(state.intro_step, 0) << "a hard freeze has no sway";
}

TEST_F(ModeFixture, FadeOut) {
    // Counters at 0: the sway is the identity on this frame.
    ComposeResult r = run(FreezeMode::FadingOut, 0.5);
    // bg_mix = (60, 70, 80); live layer = 200*128/255 + bg_mix*127/255 = (130, 135, 140);
    // frozen at alpha 128 over it: (250*128 + 130*127)/255, (135*127)/255, (50*128 + 140*127)/255.
    EXPECT_EQ(at(r), cv::Vec3b(190, 67, 95));
    // Below p = 1 the fade goes on and the sway moves one step. The frozen alpha behind the values
    // above is 255 * 0.5 = 127.5, rounded to 128.
    EXPECT_EQ(state.current_mode.load(), FreezeMode::FadingOut);
    EXPECT_EQ(state.intro_step, 1);
    EXPECT_EQ(state.flow_scale_step, 0) << "the fade-out does not advance the zoom";

    state.intro_step = 0;
    r = run(FreezeMode::FadingOut, 1.0);
    EXPECT_EQ(at(r), cv::Vec3b(150, 150, 150)) << "the last frame is the live layer over bg_live";
    // compose_frame() itself ends the fade when p reaches 1, by writing Live into the shared
    // state.
    EXPECT_EQ(state.current_mode.load(), FreezeMode::Live);
    EXPECT_EQ(r.next, AfterCompose::Nothing);
}

TEST_F(ModeFixture, InputsAreNeverWritten) {
    settings.filters.set(Effect::BlurSubj, true);
    const cv::Mat f0 = frozen->frame.clone(), m0 = frozen->mask.clone();
    const cv::Mat c0 = camera.clone(), l0 = live_mask.clone();
    const cv::Mat bl0 = bg_live.clone(), bf0 = bg_frozen.clone();
    // With the effects off the chain can hand back the inputs themselves, so this is where a
    // careless write would reach them. Three frames per mode also cover buffers that are already
    // in use.
    for (bool effects : {false, true}) {
        settings.filters.set(Effect::BlurSubj, effects);
        for (FreezeMode m : {FreezeMode::HardFreeze, FreezeMode::FadingIn, FreezeMode::FadingOut,
                             FreezeMode::Live}) {
            for (int i = 0; i < 3; ++i) {
                ComposeResult r = run(m, 0.3);
                // Painting the result shows up in the comparisons below if final shares memory
                // with an input.
                r.final.setTo(cv::Scalar(1, 2, 3)); // a later stage drawing into the frame
            }
        }
    }
    EXPECT_TRUE(same(frozen->frame, f0));
    EXPECT_TRUE(same(frozen->mask, m0));
    EXPECT_TRUE(same(camera, c0));
    EXPECT_TRUE(same(live_mask, l0));
    EXPECT_TRUE(same(bg_live, bl0));
    EXPECT_TRUE(same(bg_frozen, bf0));
}

// Each mode with the tables in the blend against the whole-frame chain and
// blend it replaces.
TEST(ComposeModes, TablesInTheBlendMatchTheWholeFrameSequence) {
    // 45 is not a multiple of 8, so each row ends in leftover pixels.
    constexpr int W = 45, H = 14;
    const cv::Size size(W, H);
    const cv::Mat camera = noise(size, CV_8UC3, 1), bg_live = noise(size, CV_8UC3, 2);
    const cv::Mat bg_frozen = noise(size, CV_8UC3, 3), live_mask = alphas(size)[3].second;
    auto frozen = std::make_shared<const FrozenPicture>(
        FrozenPicture{noise(size, CV_8UC3, 4), noise(size, CV_8UC1, 5)});
    constexpr double kP = 0.35;
    constexpr double kT = 12.5;
    auto swayed = [&](const FreezeState& st, const SwayParams& sway) {
        // Reads the counters as they stand, so the expected picture has to be worked out before
        // compose_frame() advances them.
        const cv::Mat m = sway_matrix(W, H, kT, st.intro_step, FreezeState::max_intro_steps,
                                      st.flow_scale_step, FreezeState::max_scale_steps, sway);
        std::pair<cv::Mat, cv::Mat> out;
        cv::warpAffine(frozen->frame, out.first, m, size);
        cv::warpAffine(frozen->mask, out.second, m, size);
        return out;
    };
    auto blend = [](const std::pair<cv::Mat, cv::Mat>& fg, const cv::Mat& bg) {
        cv::Mat out;
        composite_one_pass(fg.first, fg.second, bg, out);
        return out;
    };

    for (FreezeMode mode :
         {FreezeMode::Live, FreezeMode::HardFreeze, FreezeMode::FadingIn, FreezeMode::FadingOut})
        for (bool palette : {false, true})
            for (bool offers_table : {false, true}) {
                Subject s;
                s.filters.set(Effect::PaletteSubj, palette);
                s.grade.palette_subj_lut = std::make_shared<const cv::Mat>(grey_table());
                TableGrade grade{offers_table};
                const SubjectHooks hooks = grade.hooks();
                FreezeState st;
                st.current_mode = mode;
                // Both ramps are part of the way up, so the sway really moves the picture and a
                // wrong matrix would show.
                st.intro_step = 10;
                st.flow_scale_step = 20;

                cv::Mat expected;
                constexpr auto Half = SubjectBlur::HalfResolution;
                constexpr auto Full = SubjectBlur::FullResolution;
                if (mode == FreezeMode::Live) {
                    expected =
                        blend(subject_effect_chain(camera, live_mask, Half, s, hooks), bg_live);
                } else if (mode == FreezeMode::FadingOut) {
                    cv::Mat bg_mix;
                    // The background turns from frozen to live as p grows; at 0.35 it is 65%
                    // frozen. The live subject goes over it first and the fading frozen subject on
                    // top, which makes two blends.
                    cv::addWeighted(bg_frozen, 1.0 - kP, bg_live, kP, 0.0, bg_mix);
                    const cv::Mat live_layer =
                        blend(subject_effect_chain(camera, live_mask, Full, s, hooks), bg_mix);
                    const auto [subj, mask] = swayed(st, kFadeSway);
                    auto fg = subject_effect_chain(subj, mask, Full, s, hooks);
                    // The fade scales the alpha after the effect chain. Here that may write into
                    // the warped mask, which swayed() made afresh, so the frozen picture is not
                    // touched.
                    cv::convertScaleAbs(fg.second, fg.second, 1.0 - kP);
                    expected = blend(fg, live_layer);
                } else {
                    // A hard freeze uses the frozen picture as it is; fading in moves it with the
                    // flow sway. Both use the half-size blur variant, unlike the fade-out above.
                    const auto [subj, mask] = mode == FreezeMode::FadingIn
                                                  ? swayed(st, kFlowSway)
                                                  : std::pair(frozen->frame, frozen->mask);
                    expected = blend(subject_effect_chain(subj, mask, Half, s, hooks), bg_frozen);
                }

                ModeFlags f;
                f.mode = mode;
                f.is_live = mode == FreezeMode::Live;
                f.is_fading_out = mode == FreezeMode::FadingOut;
                f.p = kP;
                f.frozen = frozen;
                ComposeInputs in{camera, live_mask, bg_live, bg_frozen, &f};
                in.wall_time = kT;
                in.keep_layers = true;
                CompositeBuffers b;
                const ComposeResult r = compose_frame(in, s, hooks, b, st);
                EXPECT_TRUE(same(r.final, expected))
                    << mode_name(mode) << " palette " << palette << " table " << offers_table;
            }
}

TEST(Sway, RampsAndCounters) {
    const cv::Mat identity = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0);
    // At intro step 0 the ramp is zero, so even a large time value gives no movement and the
    // picture starts without a jump.
    EXPECT_LT(cv::norm(sway_matrix(64, 32, 777.0, 0, 45, 0, 105, kFlowSway), identity), 1e-12)
        << "the first flowing frame is still";

    // Full ramp: 2 px lower, zoom 1.007 once the scale ramp is done.
    const double t = 0.0; // sin(0) = 0: no turn, no drift
    const cv::Mat full = sway_matrix(64, 32, t, 45, 45, 105, 105, kFlowSway);
    EXPECT_NEAR(full.at<double>(0, 0), 1.007, 1e-12);
    // The zoom is about the centre, 16 rows down, so the offset is (1 - 1.007) * 16 = -0.112, plus
    // the 2 pixels of the full ramp: 1.888.
    EXPECT_NEAR(full.at<double>(1, 2), (1 - 1.007) * 16 + 2.0, 1e-12);
    const cv::Mat fade = sway_matrix(64, 32, t, 45, 45, 105, 105, kFadeSway);
    EXPECT_NEAR(fade.at<double>(0, 0), 1.009, 1e-12);

    FreezeState st;
    cv::Mat frame(8, 8, CV_8UC3, cv::Scalar::all(9)), mask(8, 8, CV_8UC1, cv::Scalar(255));
    auto frozen = std::make_shared<const FrozenPicture>(FrozenPicture{frame, mask});
    CompositeBuffers b;
    ModeFlags f;
    f.mode = FreezeMode::FadingIn;
    f.is_live = false;
    f.frozen = frozen;
    // One flat picture serves as camera and as both backgrounds, since just the counters are
    // checked here.
    ComposeInputs in{frame, mask, frame, frame, &f};
    // 120 frames run past both ramps, 45 and 105 steps, so the counters must stop at their ends
    // and neither wrap nor keep counting.
    for (int i = 0; i < 120; ++i)
        compose_frame(in, Subject{}, {}, b, st);
    EXPECT_EQ(st.intro_step, 45);
    EXPECT_EQ(st.flow_scale_step, 105);
}

} // namespace
} // namespace lumivane::render
