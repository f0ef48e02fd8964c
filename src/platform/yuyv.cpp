#include "platform/yuyv.h"

#include <opencv2/core/hal/intrin.hpp>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace lumivane::platform {

namespace {

// BT.601 studio range in 8-bit fixed point. With r, g, b the 8-bit values of
// one pixel and rs, gs, bs the sums over a pixel pair:
//   Y = ((66 r + 129 g + 25 b + 128) >> 8) + 16
//   U = ((-38 rs - 74 gs + 112 bs + 256) >> 9) + 128
//   V = ((112 rs - 94 gs - 18 bs + 256) >> 9) + 128
// Every chroma product is even, so halving them gives the same results with
// sums that stay within 16 bits and never go negative:
//   U = (56 bs + 32896 - 19 rs - 37 gs) >> 8, V = (56 rs + 32896 - 47 gs - 9 bs) >> 8.
// Y stays within [16, 235] and U, V within [16, 240]: nothing to clamp.
inline unsigned luma(unsigned r, unsigned g, unsigned b) {
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
}
inline unsigned chroma_u(unsigned rs, unsigned gs, unsigned bs) {
    return (56 * bs + 32896 - 19 * rs - 37 * gs) >> 8;
}
inline unsigned chroma_v(unsigned rs, unsigned gs, unsigned bs) {
    return (56 * rs + 32896 - 47 * gs - 9 * bs) >> 8;
}

template <bool Uyvy> void pack_pairs_scalar(const std::uint8_t* src, std::uint8_t* dst, int pairs) {
    for (int i = 0; i < pairs; ++i, src += 6, dst += 4) {
        const unsigned b0 = src[0], g0 = src[1], r0 = src[2];
        const unsigned b1 = src[3], g1 = src[4], r1 = src[5];
        const unsigned rs = r0 + r1, gs = g0 + g1, bs = b0 + b1;
        const auto y0 = static_cast<std::uint8_t>(luma(r0, g0, b0));
        const auto y1 = static_cast<std::uint8_t>(luma(r1, g1, b1));
        const auto u = static_cast<std::uint8_t>(chroma_u(rs, gs, bs));
        const auto v = static_cast<std::uint8_t>(chroma_v(rs, gs, bs));
        if (Uyvy) {
            dst[0] = u, dst[1] = y0, dst[2] = v, dst[3] = y1;
        } else {
            dst[0] = y0, dst[1] = u, dst[2] = y1, dst[3] = v;
        }
    }
}

// One row: 16 pixels a step in vector registers, the rest one pair at a time.
// The products never pass 16 bits, so the wrapping multiply is exact (the
// vector operator* saturates, at several times the cost).
template <bool Uyvy> void pack_row(const std::uint8_t* src, std::uint8_t* dst, int pairs) {
    int done = 0;
#if CV_SIMD128
    using namespace cv;
    const v_uint16x8 k66 = v_setall_u16(66), k129 = v_setall_u16(129), k25 = v_setall_u16(25),
                     k128 = v_setall_u16(128), k16 = v_setall_u16(16), k56 = v_setall_u16(56),
                     k32896 = v_setall_u16(32896), k19 = v_setall_u16(19), k37 = v_setall_u16(37),
                     k47 = v_setall_u16(47), k9 = v_setall_u16(9), low = v_setall_u16(0xFF);
    auto luma8 = [&](const v_uint16x8& r, const v_uint16x8& g, const v_uint16x8& b) {
        return ((v_mul_wrap(r, k66) + v_mul_wrap(g, k129) + v_mul_wrap(b, k25) + k128) >> 8) + k16;
    };
    // Sums of the even and odd pixel of each pair.
    auto pair_sum = [&](const v_uint8x16& c) {
        const v_uint16x8 w = v_reinterpret_as_u16(c);
        return (w & low) + (w >> 8);
    };
    for (; done + 8 <= pairs; done += 8, src += 48, dst += 32) {
        v_uint8x16 b, g, r;
        v_load_deinterleave(src, b, g, r);
        v_uint16x8 b0, b1, g0, g1, r0, r1;
        v_expand(b, b0, b1);
        v_expand(g, g0, g1);
        v_expand(r, r0, r1);
        const v_uint8x16 y = v_pack(luma8(r0, g0, b0), luma8(r1, g1, b1));
        const v_uint16x8 bs = pair_sum(b), gs = pair_sum(g), rs = pair_sum(r);
        const v_uint16x8 u =
            (v_mul_wrap(bs, k56) + k32896 - (v_mul_wrap(rs, k19) + v_mul_wrap(gs, k37))) >> 8;
        const v_uint16x8 v =
            (v_mul_wrap(rs, k56) + k32896 - (v_mul_wrap(gs, k47) + v_mul_wrap(bs, k9))) >> 8;
        // U0 V0 U1 V1 ... as bytes.
        const v_uint8x16 uv = v_reinterpret_as_u8(u | (v << 8));
        v_uint8x16 lo, hi;
        if (Uyvy)
            v_zip(uv, y, lo, hi);
        else
            v_zip(y, uv, lo, hi);
        v_store(dst, lo);
        v_store(dst + 16, hi);
    }
#endif
    pack_pairs_scalar<Uyvy>(src, dst, pairs - done);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LUMIVANE_YUYV_AVX2 1
// The same with AVX2 on the machines that have it (chosen at run time; the
// rest of the program keeps the baseline instruction set): byte shuffles
// split the channels, and the luma of 16 pixels fits one register.
template <bool Uyvy>
__attribute__((target("avx2"))) void pack_row_avx2(const std::uint8_t* src, std::uint8_t* dst,
                                                   int pairs) {
    // For each channel, where its 16 bytes sit in the three 16-byte loads
    // (-1 selects nothing).
    const __m128i b0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i r0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    const __m256i k66 = _mm256_set1_epi16(66), k129 = _mm256_set1_epi16(129),
                  k25 = _mm256_set1_epi16(25), k4224 = _mm256_set1_epi16(4224);
    const __m128i ones = _mm_set1_epi8(1), k56 = _mm_set1_epi16(56),
                  k32896 = _mm_set1_epi16(static_cast<short>(32896)), k19 = _mm_set1_epi16(19),
                  k37 = _mm_set1_epi16(37), k47 = _mm_set1_epi16(47), k9 = _mm_set1_epi16(9);
    int done = 0;
    for (; done + 8 <= pairs; done += 8, src += 48, dst += 32) {
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i b =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(s0, b0), _mm_shuffle_epi8(s1, b1)),
                         _mm_shuffle_epi8(s2, b2));
        const __m128i g =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(s0, g0), _mm_shuffle_epi8(s1, g1)),
                         _mm_shuffle_epi8(s2, g2));
        const __m128i r =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(s0, r0), _mm_shuffle_epi8(s1, r1)),
                         _mm_shuffle_epi8(s2, r2));
        // Y = (66 r + 129 g + 25 b + 128 + 16 * 256) >> 8, all 16 pixels at once.
        const __m256i luma16 = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(r), k66),
                                 _mm256_mullo_epi16(_mm256_cvtepu8_epi16(g), k129)),
                _mm256_add_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(b), k25), k4224)),
            8);
        const __m128i y =
            _mm_packus_epi16(_mm256_castsi256_si128(luma16), _mm256_extracti128_si256(luma16, 1));
        // Pair sums: each even pixel plus the odd one after it.
        const __m128i bs = _mm_maddubs_epi16(b, ones), gs = _mm_maddubs_epi16(g, ones),
                      rs = _mm_maddubs_epi16(r, ones);
        const __m128i u = _mm_srli_epi16(
            _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(bs, k56), k32896),
                          _mm_add_epi16(_mm_mullo_epi16(rs, k19), _mm_mullo_epi16(gs, k37))),
            8);
        const __m128i v = _mm_srli_epi16(
            _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(rs, k56), k32896),
                          _mm_add_epi16(_mm_mullo_epi16(gs, k47), _mm_mullo_epi16(bs, k9))),
            8);
        const __m128i uv = _mm_or_si128(u, _mm_slli_epi16(v, 8));
        const __m128i first = Uyvy ? uv : y, second = Uyvy ? y : uv;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(first, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi8(first, second));
    }
    // Clean upper register halves before any SSE code runs again, which
    // would otherwise pay for them on every instruction.
    _mm256_zeroupper();
    pack_pairs_scalar<Uyvy>(src, dst, pairs - done);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

template <bool Uyvy>
void pack(const cv::Mat& bgr, std::uint8_t* out, int stride, bool vector_extensions) {
    CV_Assert(bgr.type() == CV_8UC3);
    const int pairs = bgr.cols / 2;
    auto row = pack_row<Uyvy>;
#ifdef LUMIVANE_YUYV_AVX2
    if (vector_extensions && has_avx2())
        row = pack_row_avx2<Uyvy>;
#endif
    for (int y = 0; y < bgr.rows; ++y)
        row(bgr.ptr<std::uint8_t>(y), out + static_cast<size_t>(y) * stride, pairs);
}

} // namespace

void bgr_to_yuyv(const cv::Mat& bgr, std::uint8_t* out, int stride) {
    pack<false>(bgr, out, stride, true);
}

void bgr_to_uyvy(const cv::Mat& bgr, std::uint8_t* out, int stride) {
    pack<true>(bgr, out, stride, true);
}

void bgr_to_yuyv_baseline(const cv::Mat& bgr, std::uint8_t* out, int stride) {
    pack<false>(bgr, out, stride, false);
}

} // namespace lumivane::platform
