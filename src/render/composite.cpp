/*
 * Lays the subject over the background by its alpha and picks the recipe for the current freeze
 * mode. compose_frame first tries the held and live cases, and only when those do not apply goes
 * on to the fading and frozen ones, which also advance the counters in FreezeState. In the modes
 * that draw a subject, it passes through an effect chain that may leave its last colour steps as a
 * 256-entry table, and the composite applies that table while it blends. The result lands in the
 * shared buffers' std_final, and the returned image refers to those same pixels.
 */
#include "render/composite.h"

#include "render/intake.h"

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace lumivane::render {

namespace {

constexpr double kInv255 = 1.0 / 255.0;

// One row of bytes of the composite; (t + (t >> 8)) >> 8 with t = x + 128 is
// round(x / 255) exactly for 0 <= x <= 255 * 255. Plain loops in 16-bit
// arithmetic that the compiler vectorises, built once for AVX2 and once for
// the baseline and chosen at run time (no ifunc: sanitiser builds must start).
template <bool Layers>
__attribute__((always_inline)) inline void
blend_body(const uchar* __restrict f, const uchar* __restrict g, const uchar* __restrict a,
           uchar* __restrict o, uchar* __restrict oi, uchar* __restrict of, uchar* __restrict ob,
           int n) {
    // With f = 200, g = 100 and a = 128, p is round(25600 / 255) = 100 and q is round(12700 / 255)
    // = 50, so o is 150. The largest product plus 128 is 65153 and fits 16 bits. As f and g are at
    // most 255, p is at most av and q at most iv, which bounds the sum.
    for (int i = 0; i < n; ++i) {
        const unsigned short av = a[i];
        const unsigned short iv = 255 - av;
        unsigned short p = static_cast<unsigned short>(f[i] * av + 128);
        p = (p + (p >> 8)) >> 8;
        unsigned short q = static_cast<unsigned short>(g[i] * iv + 128);
        q = (q + (q >> 8)) >> 8;
        o[i] = static_cast<uchar>(p + q); // p + q <= 255: no saturation needed
        if constexpr (Layers) {
            oi[i] = static_cast<uchar>(iv);
            of[i] = static_cast<uchar>(p);
            ob[i] = static_cast<uchar>(q);
        }
    }
}

using BlendRow = void (*)(const uchar*, const uchar*, const uchar*, uchar*, uchar*, uchar*, uchar*,
                          int);

template <bool Layers>
void blend_row_base(const uchar* f, const uchar* g, const uchar* a, uchar* o, uchar* oi, uchar* of,
                    uchar* ob, int n) {
    blend_body<Layers>(f, g, a, o, oi, of, ob, n);
}

#if defined(__x86_64__)
// The body is force-inlined, so here it is compiled under this function's AVX2 target. A plain
// call would run the baseline code.
template <bool Layers>
__attribute__((target("avx2"))) void blend_row_avx2(const uchar* f, const uchar* g, const uchar* a,
                                                    uchar* o, uchar* oi, uchar* of, uchar* ob,
                                                    int n) {
    blend_body<Layers>(f, g, a, o, oi, of, ob, n);
}
#endif

template <bool Layers> BlendRow pick_blend_row() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return &blend_row_avx2<Layers>;
#endif
    return &blend_row_base<Layers>;
}

// Runs before pixels are blended: the row loops take the subject's width and height for all three
// images and do no bounds checks of their own.
void check_inputs(const cv::Mat& subject, const cv::Mat& alpha, const cv::Mat& background) {
    if (subject.type() != CV_8UC3 || background.type() != CV_8UC3 || alpha.type() != CV_8UC1 ||
        subject.size() != alpha.size() || subject.size() != background.size())
        throw std::invalid_argument("composite: subject, alpha and background do not match");
}

// A null pointer means the caller does not want this output. create keeps the memory when size and
// type already match, so repeated frames reuse it.
void prepare(cv::Mat* m, cv::Size size) {
    if (m)
        m->create(size, CV_8UC3);
}

// What cv::LUT takes and composite_one_pass can apply in its pass.
bool is_byte_table(const cv::Mat& t) {
    // The table must be continuous because channel_tables reads all its entries through one
    // pointer.
    return !t.empty() && t.depth() == CV_8U && (t.channels() == 1 || t.channels() == 3) &&
           t.total() == 256 && t.isContinuous();
}

struct ChannelTables {
    uchar c[3][256];
    bool one = false; // the three are the same
};

// Spreads the table into one array per channel. A one-channel table is copied three times; in a
// three-channel one the entry for value v and channel c sits at 3 v + c, so value 10 of channel 2
// is byte 32.
ChannelTables channel_tables(const cv::Mat& t) {
    ChannelTables out;
    const uchar* p = t.ptr<uchar>();
    const int cn = t.channels();
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 3; ++c)
            out.c[c][v] = p[cn == 1 ? v : 3 * v + c];
    out.one =
        std::memcmp(out.c[0], out.c[1], 256) == 0 && std::memcmp(out.c[0], out.c[2], 256) == 0;
    return out;
}

// Pixels of the subject looked up in the tables.
void table_pixels(const uchar* __restrict f, const ChannelTables& t, uchar* __restrict out,
                  int pixels) {
    const uchar* __restrict t0 = t.c[0];
    const uchar* __restrict t1 = t.c[1];
    const uchar* __restrict t2 = t.c[2];
    for (int x = 0; x < pixels; ++x) {
        const uchar b = t0[f[3 * x]], g = t1[f[3 * x + 1]], r = t2[f[3 * x + 2]];
        out[3 * x] = b;
        out[3 * x + 1] = g;
        out[3 * x + 2] = r;
    }
}

using TableRow = void (*)(const uchar*, const ChannelTables&, uchar*, int);

#if defined(__x86_64__)
// 64 pixels (three vectors) at a time with byte permutes over the 256-entry
// tables held in registers; the rest as above.
#define LUMIVANE_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
// The permute uses the low seven bits of each index to pick one of 128 bytes, so both halves of
// the table are looked up and the top bit chooses between them. Index 200 is 128 + 72: its low
// bits select byte 8 of tc[3], which is entry 192 + 8.
LUMIVANE_VBMI inline __m512i look_up(const __m512i (&tc)[4], __m512i x) {
    const __m512i lo = _mm512_permutex2var_epi8(tc[0], x, tc[1]);
    const __m512i hi = _mm512_permutex2var_epi8(tc[2], x, tc[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
}

LUMIVANE_VBMI void table_row_vbmi(const uchar* f, const ChannelTables& t, uchar* out, int pixels) {
    __m512i tab[3][4];
    for (int c = 0; c < 3; ++c)
        for (int q = 0; q < 4; ++q)
            tab[c][q] = _mm512_loadu_si512(t.c[c] + 64 * q);
    // Byte k of vector j holds channel (64 j + k) % 3.
    static constexpr auto channel = [] {
        // Vector 1 starts at byte 64, and 64 % 3 = 1, so its byte 0 belongs to channel 1 and sets
        // bit 0 of m[1][1]. Three vectors hold 192 bytes, a whole 64 pixels, so the same masks fit
        // every round.
        std::array<std::array<std::uint64_t, 3>, 3> m{};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 64; ++k)
                m[j][(64 * j + k) % 3] |= std::uint64_t{1} << k;
        return m;
    }();
    const bool one_table = t.one;
    int x = 0;
    for (; x + 64 <= pixels; x += 64) {
        for (int j = 0; j < 3; ++j) {
            const __m512i v = _mm512_loadu_si512(f + 3 * x + 64 * j);
            // Every byte is first looked up as channel 0, then the bytes of channels 1 and 2 are
            // replaced through their masks. With three equal tables the first lookup is already
            // right for all.
            __m512i r = look_up(tab[0], v);
            if (!one_table) {
                r = _mm512_mask_blend_epi8(channel[j][1], r, look_up(tab[1], v));
                r = _mm512_mask_blend_epi8(channel[j][2], r, look_up(tab[2], v));
            }
            _mm512_storeu_si512(out + 3 * x + 64 * j, r);
        }
    }
    // The last 0 to 63 pixels go through the plain loop, so nothing is read or written past the
    // row.
    table_pixels(f + 3 * x, t, out + 3 * x, pixels - x);
}
#undef LUMIVANE_VBMI
#endif

// The processor must report all three extensions that table_row_vbmi is compiled for; with one
// missing, its instructions could not run.
TableRow pick_table_row() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        return &table_row_vbmi;
#endif
    return &table_pixels;
}

// Cuts a row of alphas into spans of whole 32-pixel blocks that are all zero
// and spans that are not (the last pixels, fewer than 32, go with the
// latter); fn(first, end, zero) for each, left to right. Without `cut`, one
// span that is not zero.
constexpr int kZeroBlock = 32;
// With a width of 100 and the first 64 alphas zero, the calls are fn(0, 64, true) and fn(64, 100,
// false). Neighbouring blocks of the same kind merge into one span, and a width of 0 makes no
// call.
template <class Fn> void for_alpha_spans(const uchar* a, int width, bool cut, Fn&& fn) {
    int start = 0;
    bool zero = false;
    int x = 0;
    for (; cut && x + kZeroBlock <= width; x += kZeroBlock) {
        std::uint64_t w[kZeroBlock / 8];
        // memcpy reads the alphas as 64-bit words without asking for an aligned address, which a
        // row position does not promise.
        std::memcpy(w, a + x, sizeof w);
        const bool z = (w[0] | w[1] | w[2] | w[3]) == 0;
        // At x = 0 there is no span to close yet, so a first block of zeros only sets the flag.
        if (z != zero && x > start) {
            fn(start, x, zero);
            start = x;
        }
        zero = z;
    }
    // Pixels are left over that no block covered. A zero span must end before them, because their
    // alphas were not tested and have to be blended. Without `cut`, x is still 0 and this is the
    // whole row.
    if (x < width) {
        if (zero && x > start) {
            fn(start, x, true);
            start = x;
        }
        zero = false;
    }
    if (width > start)
        fn(start, width, zero);
}

cv::Mat resize_to(const cv::Mat& src, int w, int h, int interpolation) {
    cv::Mat out;
    cv::resize(src, out, cv::Size(w, h), 0, 0, interpolation);
    return out;
}

} // namespace

// The size of alpha_3c stands for all buffers, as they are replaced together. Each gets new memory
// instead of being resized in place, so images that still refer to the old pixels keep them.
// Returns true when the buffers were replaced.
bool CompositeBuffers::ensure(int w, int h) {
    if (!alpha_3c.empty() && alpha_3c.rows == h && alpha_3c.cols == w)
        return false;
    for (cv::Mat* m : {&alpha_3c, &inv_alpha_3c, &fg_b, &bg_b, &std_final, &plugin_scratch,
                       &custom_final, &bg_mix})
        *m = cv::Mat(h, w, CV_8UC3);
    fg_16 = cv::Mat(h, w, CV_16UC3);
    bg_16 = cv::Mat(h, w, CV_16UC3);
    return true;
}

// Sends every byte value through both tables in turn, so entry v is second[first[v]]: if the first
// maps 10 to 40 and the second 40 to 64, entry 10 is 64. The ramp has three channels, so the
// result does too, even from one-channel tables.
cv::Mat compose_tables(const cv::Mat& first, const cv::Mat& second) {
    cv::Mat ramp(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v)
        ramp.at<cv::Vec3b>(v) = cv::Vec3b::all(static_cast<uchar>(v));
    cv::Mat once, twice;
    cv::LUT(ramp, first, once);
    cv::LUT(once, second, twice);
    return twice;
}

// Runs grade, blur, palette and pixelation over the subject; only pixelation changes the alpha.
// When `table` is given, the returned subject may still lack its last colour steps, and the caller
// must apply the table while compositing; an empty table means nothing is left to do. The images
// returned may share the caller's pixels when no step made a new one, so they must not be written.
std::pair<cv::Mat, cv::Mat> subject_effect_chain(const cv::Mat& subject, const cv::Mat& mask,
                                                 SubjectBlur blur, const SubjectSettings& s,
                                                 const SubjectHooks& hooks, cv::Mat* table) {
    const int w = subject.cols;
    const int h = subject.rows;
    // Half resolution needs a blur value above 0, while at full resolution the switch alone is
    // enough and a value of 0 still blurs with the smallest kernel, 3.
    const bool blurs = s.filters.on(Effect::BlurSubj) &&
                       (blur == SubjectBlur::FullResolution || s.subject.blur_subj_val > 0);
    const bool lut = s.filters.on(Effect::PaletteSubj) && !s.palette_subj_lut().empty();
    // The posterisation is last unless the pixelation follows it.
    const bool defer_posterise =
        table && lut && (!s.filters.on(Effect::ReverseOrder) || !s.filters.on(Effect::PixelSubj)) &&
        is_byte_table(s.palette_subj_lut());
    cv::Mat grade_table;
    // The grade can become a table only when nothing between it and the composite mixes pixels, so
    // blur and pixelation rule it out. A palette that is in use must be deferred as well, or it
    // would run before the grade.
    if (table && hooks.creative_layer && hooks.creative_table && !blurs &&
        !s.filters.on(Effect::PixelSubj) && (defer_posterise || !lut)) {
        grade_table = hooks.creative_table();
        if (!is_byte_table(grade_table))
            grade_table.release();
    }

    cv::Mat subj = subject;
    // An empty grade_table means the grade was not deferred, or its table had an unsuitable form,
    // so the grade is applied to the image here.
    if (hooks.creative_layer && grade_table.empty())
        subj = hooks.creative_layer(subject, mask);

    if (blurs) {
        if (blur == SubjectBlur::HalfResolution) {
            cv::Mat small = resize_to(subj, w / 2, h / 2, cv::INTER_LINEAR);
            // The kernel is halved along with the image: a blur value of 15 gives floor(7.5) = 7
            // pixels at half size, which cover about 14 at full size.
            const int k =
                static_cast<int>(std::max(3.0, std::floor(s.subject.blur_subj_val / 2.0)));
            cv::blur(small, small, cv::Size(k, k));
            subj = resize_to(small, w, h, cv::INTER_LINEAR);
        } else {
            const int k = std::max(3, s.subject.blur_subj_val);
            cv::Mat out;
            cv::blur(subj, out, cv::Size(k, k));
            subj = out;
        }
    }

    // The result goes into a new image, because `subj` may still be the caller's own frame.
    auto posterise = [&] {
        cv::Mat out;
        cv::LUT(subj, s.palette_subj_lut(), out);
        subj = out;
    };
    // In reverse order the palette runs before the pixelation and the blocks blend palette
    // colours; the call further down is for the normal order, where the block colours themselves
    // are looked up.
    if (s.filters.on(Effect::ReverseOrder) && lut && !defer_posterise)
        posterise();

    cv::Mat alpha = mask;
    if (s.filters.on(Effect::PixelSubj)) {
        // Shrinking by p and enlarging with nearest neighbour gives blocks: 640 by 480 with p = 8
        // passes through 80 by 60. The mask is sampled by nearest neighbour both ways, so it gets
        // the same blocks without alpha values that were not in it. The frame must be at least p
        // pixels in each direction, as OpenCV cannot resize to an empty size.
        const int p = std::max(1, s.subject.pixel_subj_val);
        const int sw = w / p;
        const int sh = h / p;
        subj = resize_to(resize_to(subj, sw, sh, cv::INTER_LINEAR), w, h, cv::INTER_NEAREST);
        alpha = resize_to(resize_to(mask, sw, sh, cv::INTER_NEAREST), w, h, cv::INTER_NEAREST);
    }
    if (!s.filters.on(Effect::ReverseOrder) && lut && !defer_posterise)
        posterise();
    // The table is set on every path, so one left by an earlier call cannot be applied again. With
    // both steps deferred they are merged in the order grade, then palette.
    if (table) {
        if (!defer_posterise)
            *table = grade_table;
        else if (grade_table.empty())
            *table = s.palette_subj_lut();
        else
            *table = compose_tables(grade_table, s.palette_subj_lut());
    }
    return {subj, alpha};
}

// `dst` and the layer outputs must not share pixels with the inputs, because the row functions are
// told that their pointers do not overlap. alpha_3c may be asked for alone; the other three come
// together or not at all.
void composite_one_pass(const cv::Mat& subject, const cv::Mat& alpha, const cv::Mat& background,
                        cv::Mat& dst, cv::Mat* alpha_3c, cv::Mat* inv_alpha_3c, cv::Mat* fg_b,
                        cv::Mat* bg_b, const cv::Mat& subject_table) {
    check_inputs(subject, alpha, background);
    const bool looked_up = !subject_table.empty();
    if (looked_up && !is_byte_table(subject_table))
        throw std::invalid_argument("composite: the subject table is no 8-bit table of 256");
    ChannelTables tables;
    if (looked_up)
        tables = channel_tables(subject_table);
    const cv::Size size = subject.size();
    dst.create(size, CV_8UC3);
    prepare(alpha_3c, size);
    prepare(inv_alpha_3c, size);
    prepare(fg_b, size);
    prepare(bg_b, size);
    const bool layers = inv_alpha_3c || fg_b || bg_b;
    // The row function for layers writes all three without testing the pointers, so a partial set
    // would reach a null one.
    if (layers && !(inv_alpha_3c && fg_b && bg_b))
        throw std::invalid_argument("composite: the three layer outputs go together");

    // The alpha is widened to three channels a strip of rows at a time (by
    // OpenCV's own vector code), so the arithmetic runs over plain byte rows
    // while the strip stays in cache.
    static const BlendRow kPlain = pick_blend_row<false>();
    static const BlendRow kLayers = pick_blend_row<true>();
    // The processor is queried on the first call and the choice kept; a function-local static is
    // also initialised once when several threads arrive together.
    static const TableRow table_row = pick_table_row();
    const BlendRow row = layers ? kLayers : kPlain;
    constexpr int kStrip = 8;
    const int n = size.width * 3;
    // Bands of rows on the worker threads; each thread widens into its own strip.
    parallel_rows(size.height, [&](const cv::Range& band) {
        thread_local cv::Mat strip; // reused: the composite allocates nothing per frame
        thread_local std::vector<uchar> graded;
        // The scratch row only grows, so a narrower frame later reuses it.
        if (looked_up && graded.size() < static_cast<size_t>(n))
            graded.resize(n);
        // A band of 20 rows is done as strips of 8, 8 and 4.
        for (int y0 = band.start; y0 < band.end; y0 += kStrip) {
            const int rows = std::min(kStrip, band.end - y0);
            cv::Mat a3;
            if (alpha_3c) {
                // The view points into the caller's alpha_3c, so widening the strip fills that
                // output without a further copy.
                a3 = alpha_3c->rowRange(y0, y0 + rows);
            } else {
                // The strip keeps its full height even when fewer rows are left, so a short last
                // strip does not cause a new allocation.
                strip.create(kStrip, size.width, CV_8UC3);
                a3 = strip.rowRange(0, rows);
            }
            cv::cvtColor(alpha.rowRange(y0, y0 + rows), a3, cv::COLOR_GRAY2BGR);
            // cvtColor must write into the memory it was given. Had it allocated another image,
            // alpha_3c would stay unfilled although the blend looked right.
            if (a3.data != (alpha_3c ? alpha_3c->ptr<uchar>(y0) : strip.data))
                throw std::logic_error("composite: alpha strip was reallocated");

            for (int r = 0; r < rows; ++r) {
                const int y = y0 + r;
                const uchar* f = subject.ptr<uchar>(y);
                const uchar* g = background.ptr<uchar>(y);
                const uchar* a = a3.ptr<uchar>(r);
                uchar* o = dst.ptr<uchar>(y);
                uchar* oi = layers ? inv_alpha_3c->ptr<uchar>(y) : nullptr;
                uchar* of = layers ? fg_b->ptr<uchar>(y) : nullptr;
                uchar* ob = layers ? bg_b->ptr<uchar>(y) : nullptr;
                // Where the alpha is 0 the composite is the background itself:
                // the subject is not read there, nor looked up. (With the
                // layers, four copies cost more than the blend that writes them.)
                for_alpha_spans(alpha.ptr<uchar>(y), size.width, !layers,
                                [&](int x0, int x1, bool zero) {
                                    // Spans count pixels while the rows are bytes: pixels 32 to 64
                                    // start at byte 96 and are 96 bytes long.
                                    const int i = 3 * x0;
                                    const int len = 3 * (x1 - x0);
                                    if (zero) {
                                        std::memcpy(o + i, g + i, len);
                                        return;
                                    }
                                    const uchar* fs = f + i;
                                    if (looked_up) {
                                        // The looked-up colours go to this thread's scratch row at
                                        // the same offset, which leaves the subject unchanged.
                                        table_row(fs, tables, graded.data() + i, x1 - x0);
                                        fs = graded.data() + i;
                                    }
                                    row(fs, g + i, a + i, o + i, layers ? oi + i : nullptr,
                                        layers ? of + i : nullptr, layers ? ob + i : nullptr, len);
                                });
            }
        }
    });
}

// Without a cubic hook everything happens in one pass. With one, the composite is taken apart into
// steps, because the hook works on the subject already weighted by its alpha, before the
// background is added.
void standard_composite(const cv::Mat& subject_in, const cv::Mat& alpha, const cv::Mat& background,
                        CompositeBuffers& b, bool keep_layers, const SubjectHooks* cubic,
                        const cv::Mat& subject_table) {
    if (!(cubic && cubic->cubic_divide)) {
        if (keep_layers)
            composite_one_pass(subject_in, alpha, background, b.std_final, &b.alpha_3c,
                               &b.inv_alpha_3c, &b.fg_b, &b.bg_b, subject_table);
        else
            composite_one_pass(subject_in, alpha, background, b.std_final, nullptr, nullptr,
                               nullptr, nullptr, subject_table);
        return;
    }
    cv::Mat subject = subject_in;
    if (!subject_table.empty()) {
        subject = cv::Mat();
        // The lookup must come before the multiplication: the table maps full colours, not colours
        // already darkened by the alpha.
        cv::LUT(subject_in, subject_table, subject);
    }
    check_inputs(subject, alpha, background);
    cv::cvtColor(alpha, b.alpha_3c, cv::COLOR_GRAY2BGR);
    cv::multiply(subject, b.alpha_3c, b.fg_b, kInv255, CV_8U);
    auto [fg, a3] = cubic->cubic_divide(b.fg_b, b.alpha_3c);
    // The hook may return the buffers it was given or new images. Either way the results must end
    // up in `b`, where the steps below and users of the layers read them.
    if (fg.data != b.fg_b.data)
        fg.copyTo(b.fg_b);
    if (a3.data != b.alpha_3c.data) {
        if (a3.channels() == 1)
            cv::cvtColor(a3, b.alpha_3c, cv::COLOR_GRAY2BGR);
        else
            a3.copyTo(b.alpha_3c);
    }
    // The inverse is taken after the hook, so the background's weight follows the alpha the hook
    // returned.
    cv::bitwise_not(b.alpha_3c, b.inv_alpha_3c);
    cv::multiply(background, b.inv_alpha_3c, b.bg_b, kInv255, CV_8U);
    cv::add(b.fg_b, b.bg_b, b.std_final);
}

// Both step limits must be above 0, as they are divisors. Halfway through the intro the sway has
// 0.5 cubed = 0.125 of its strength, a slow start, while a zoom halfway through its own steps has
// 1 - 0.25 = 0.75 of its gain, a slow end. With both counters at 0 the matrix leaves the picture
// in place.
cv::Mat sway_matrix(int w, int h, double t, int intro_step, int max_intro_steps,
                    int flow_scale_step, int max_scale_steps, const SwayParams& params) {
    const double r = std::min(1.0, static_cast<double>(intro_step) / max_intro_steps);
    const double ramp = r * r * r;
    const double scale_ramp = std::min(1.0, static_cast<double>(flow_scale_step) / max_scale_steps);
    const double ease_scale = 1.0 - (1.0 - scale_ramp) * (1.0 - scale_ramp);
    const double scale_val = 1.0 + params.zoom_gain * ease_scale;
    const double sway_angle = std::sin(0.8 * t + 1.5 * std::sin(0.5 * t)) * params.amplitude_deg;
    cv::Mat m =
        cv::getRotationMatrix2D(cv::Point2f(w / 2.0f, h / 2.0f), sway_angle * ramp, scale_val);
    // The last column is the shift in pixels: row 1 moves the picture down by up to 2, row 0
    // sideways by up to 4 each way.
    m.at<double>(1, 2) += 2.0 * ramp;
    m.at<double>(0, 2) += std::sin(0.4 * t) * 4.0 * ramp;
    return m;
}

namespace {

// Warps the frozen subject and mask (new images) and advances the counters.
void apply_sway(cv::Mat& subj, cv::Mat& mask, double t, FreezeState& st, const SwayParams& params) {
    const int w = subj.cols;
    const int h = subj.rows;
    // The matrix uses the counters as they stand and they advance afterwards, so a sway that
    // starts at step 0 begins from the unmoved picture.
    const cv::Mat m = sway_matrix(w, h, t, st.intro_step, FreezeState::max_intro_steps,
                                  st.flow_scale_step, FreezeState::max_scale_steps, params);
    cv::Mat ws, wm;
    cv::warpAffine(subj, ws, m, cv::Size(w, h));
    cv::warpAffine(mask, wm, m, cv::Size(w, h));
    subj = ws;
    mask = wm;
    if (st.intro_step < FreezeState::max_intro_steps)
        ++st.intro_step;
    // The zoom has a counter of its own, and only parameter sets with advances_scale move it;
    // others keep the zoom step already reached.
    if (params.advances_scale && st.flow_scale_step < FreezeState::max_scale_steps)
        ++st.flow_scale_step;
}

// Picture and mask fall back to the live frame separately. The results share the frozen picture's
// pixels, so later steps have to write to new images.
void frozen_subject(const ComposeInputs& in, cv::Mat& subj, cv::Mat& mask) {
    const FrozenPicture* fp = in.flags->frozen.get();
    subj = fp && !fp->frame.empty() ? fp->frame : in.proc_frame;
    mask = fp && !fp->mask.empty() ? fp->mask : in.live_mask;
}

// Shows the background without a subject. During a fade-out p moves from the frozen to the live
// layer: at p = 0.25 the mix is 75% frozen and 25% live.
void compose_hold(const ComposeInputs& in, CompositeBuffers& b) {
    const ModeFlags& f = *in.flags;
    if (f.is_live)
        in.bg_live.copyTo(b.std_final);
    else if (f.is_fading_out)
        cv::addWeighted(in.bg_frozen, 1.0 - f.p, in.bg_live, f.p, 0.0, b.std_final);
    else
        in.bg_frozen.copyTo(b.std_final);
}

void compose_frozen(const ComposeInputs& in, const SubjectSettings& s, const SubjectHooks& hooks,
                    CompositeBuffers& b, FreezeState& st) {
    cv::Mat subj, mask;
    frozen_subject(in, subj, mask);
    // Only the fade-in moves the subject; in the other modes that get here it is drawn where it
    // was frozen.
    if (in.flags->mode == FreezeMode::FadingIn)
        apply_sway(subj, mask, in.wall_time, st, kFlowSway);
    // With the cubic split no table is requested, since the hook needs the finished colours.
    const bool split = s.filters.on(Effect::Cubic) && hooks.cubic_divide;
    cv::Mat table;
    auto [fg, alpha] = subject_effect_chain(subj, mask, SubjectBlur::HalfResolution, s, hooks,
                                            split ? nullptr : &table);
    if (!split) {
        // No later stage reads the layers of a frozen composite.
        composite_one_pass(fg, alpha, in.bg_frozen, b.std_final, nullptr, nullptr, nullptr, nullptr,
                           table);
        return;
    }
    check_inputs(fg, alpha, in.bg_frozen);
    cv::cvtColor(alpha, b.alpha_3c, cv::COLOR_GRAY2BGR);
    cv::multiply(fg, b.alpha_3c, b.fg_b, kInv255, CV_8U);
    // The hook gets the one-channel alpha here and must return one, because the conversion below
    // accepts a single channel only.
    auto [split_fg, split_alpha] = hooks.cubic_divide(b.fg_b, alpha);
    if (split_fg.data != b.fg_b.data)
        split_fg.copyTo(b.fg_b);
    cv::cvtColor(split_alpha, b.alpha_3c, cv::COLOR_GRAY2BGR);
    cv::bitwise_not(b.alpha_3c, b.inv_alpha_3c);
    cv::multiply(in.bg_frozen, b.inv_alpha_3c, b.bg_b, kInv255, CV_8U);
    cv::add(b.fg_b, b.bg_b, b.std_final);
}

// Draws two subjects: the live one over the mixed backgrounds, then the frozen one on top with its
// alpha scaled by 1 - p. At p = 0.25 an alpha of 200 becomes 150.
void compose_fade_out(const ComposeInputs& in, const SubjectSettings& s, const SubjectHooks& hooks,
                      CompositeBuffers& b, FreezeState& st) {
    const double p = in.flags->p;
    const bool split = s.filters.on(Effect::Cubic) && static_cast<bool>(hooks.cubic_divide);
    cv::addWeighted(in.bg_frozen, 1.0 - p, in.bg_live, p, 0.0, b.bg_mix);

    // No later stage reads the layers of a fade-out tick: none are written.
    cv::Mat live_table, frozen_table;
    auto [fg_live, alpha_u8] =
        subject_effect_chain(in.proc_frame, in.live_mask, SubjectBlur::FullResolution, s, hooks,
                             split ? nullptr : &live_table);
    if (split)
        std::tie(fg_live, alpha_u8) = hooks.cubic_divide(fg_live, alpha_u8);
    // The first result needs its own image: it is the background of the second composite, whose
    // output is std_final, and the two may not overlap.
    cv::Mat live_layer;
    composite_one_pass(fg_live, alpha_u8, b.bg_mix, live_layer, nullptr, nullptr, nullptr, nullptr,
                       live_table);

    cv::Mat subj, mask;
    frozen_subject(in, subj, mask);
    apply_sway(subj, mask, in.wall_time, st, kFadeSway);
    auto [fg_frozen, alpha_frozen] = subject_effect_chain(
        subj, mask, SubjectBlur::FullResolution, s, hooks, split ? nullptr : &frozen_table);
    if (split)
        std::tie(fg_frozen, alpha_frozen) = hooks.cubic_divide(fg_frozen, alpha_frozen);
    cv::Mat blend_alpha;
    cv::convertScaleAbs(alpha_frozen, blend_alpha, 1.0 - p);
    composite_one_pass(fg_frozen, blend_alpha, live_layer, b.std_final, nullptr, nullptr, nullptr,
                       nullptr, frozen_table);
    // At p = 1 the scaled alpha is 0 and the frozen subject has vanished. The state is closed only
    // now, after the sway has used its counters for this frame.
    if (p >= 1.0)
        st.finish_fade_out();
}

} // namespace

// Returns false with `r` untouched when the frame is fading or frozen; the caller must then run
// compose_fade_or_frozen. Holding the background wins over live mode. FreezeState is not needed
// here, as neither case moves its counters.
bool compose_hold_or_live(const ComposeInputs& in, const SubjectSettings& s,
                          const SubjectHooks& hooks, CompositeBuffers& b, ComposeResult& r) {
    if (!in.flags)
        throw std::invalid_argument("composition: no mode flags");
    b.ensure(in.proc_frame.cols, in.proc_frame.rows);
    if (in.hold_background) {
        compose_hold(in, b);
        r.next = AfterCompose::Nothing;
    } else if (in.flags->is_live) {
        const bool split = s.filters.on(Effect::Cubic) && hooks.cubic_divide;
        cv::Mat table;
        auto [fg, alpha] =
            subject_effect_chain(in.proc_frame, in.live_mask, SubjectBlur::HalfResolution, s, hooks,
                                 split ? nullptr : &table);
        standard_composite(fg, alpha, in.bg_live, b, in.keep_layers,
                           s.filters.on(Effect::Cubic) ? &hooks : nullptr, table);
        r.next = AfterCompose::CustomGraph;
    } else {
        return false;
    }
    // Only the header is copied, so the next composite of the same size overwrites this picture;
    // clone it to keep it longer.
    r.final = b.std_final;
    return true;
}

// Call this only after compose_hold_or_live returned false: it does not test for live mode, and
// anything that is not fading out is drawn as frozen.
void compose_fade_or_frozen(const ComposeInputs& in, const SubjectSettings& s,
                            const SubjectHooks& hooks, CompositeBuffers& b, FreezeState& state,
                            ComposeResult& r) {
    if (!in.flags)
        throw std::invalid_argument("composition: no mode flags");
    b.ensure(in.proc_frame.cols, in.proc_frame.rows);
    if (in.flags->is_fading_out) {
        compose_fade_out(in, s, hooks, b, state);
        r.next = AfterCompose::Nothing;
    } else {
        compose_frozen(in, s, hooks, b, state);
        r.next = AfterCompose::FrozenChain;
    }
    r.final = b.std_final;
}

ComposeResult compose_frame(const ComposeInputs& in, const SubjectSettings& s,
                            const SubjectHooks& hooks, CompositeBuffers& b, FreezeState& state) {
    ComposeResult r;
    if (!compose_hold_or_live(in, s, hooks, b, r))
        compose_fade_or_frozen(in, s, hooks, b, state, r);
    return r;
}

} // namespace lumivane::render
