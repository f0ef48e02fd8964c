#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The sampling of a linear resize with half-pixel centres, for our resizing
// operators (own_ops.h).
namespace lumivane::onnx {

// Where output place o takes its two input places and their weights, as the
// runtime's linear resize computes them: scale = out / in, edges clamped,
// and with `pytorch` a size of 1 takes the first place.
struct LinearTaps {
    std::vector<std::int64_t> first, second;
    std::vector<float> w_first, w_second;

    LinearTaps(std::int64_t in, std::int64_t out, bool pytorch) {
        first.resize(static_cast<std::size_t>(out));
        second.resize(first.size());
        w_first.resize(first.size());
        w_second.resize(first.size());
        const float scale = static_cast<float>(out) / static_cast<float>(in);
        for (std::int64_t o = 0; o < out; ++o) {
            float c = static_cast<float>(o);
            if (pytorch && out == 1)
                c = 0.0f;
            else if (in != out)
                c = (static_cast<float>(o) + 0.5f) / scale - 0.5f;
            c = std::max(0.0f, std::min(c, static_cast<float>(in - 1)));
            const std::int64_t i0 = std::min(static_cast<std::int64_t>(c), in - 1);
            const std::int64_t i1 = std::min(i0 + 1, in - 1);
            const auto k = static_cast<std::size_t>(o);
            first[k] = i0;
            second[k] = i1;
            // Each place weighs as much as the other is far.
            w_first[k] = i0 == i1 ? 0.5f : std::abs(c - static_cast<float>(i1));
            w_second[k] = i0 == i1 ? 0.5f : std::abs(c - static_cast<float>(i0));
        }
    }
};

// A linear resize of every h x w plane to out_h x out_w, an output row at a
// time: output row i is row i % out_h of plane i / out_h.
struct PlaneResize {
    std::int64_t h, w, out_h, out_w;
    LinearTaps rows, cols;

    PlaneResize(std::int64_t h, std::int64_t w, std::int64_t out_h, std::int64_t out_w,
                bool pytorch)
        : h(h), w(w), out_h(out_h), out_w(out_w), rows(h, out_h, pytorch), cols(w, out_w, pytorch) {
    }

    // Where output row i and its two input rows start, and their weights.
    struct Row {
        std::size_t first, second, out;
        float w_first, w_second;
    };
    Row row(std::size_t i) const {
        const auto plane = static_cast<std::int64_t>(i) / out_h;
        const auto y = static_cast<std::size_t>(static_cast<std::int64_t>(i) % out_h);
        const std::int64_t in_plane = plane * h;
        return {static_cast<std::size_t>((in_plane + rows.first[y]) * w),
                static_cast<std::size_t>((in_plane + rows.second[y]) * w),
                static_cast<std::size_t>((plane * out_h + static_cast<std::int64_t>(y)) * out_w),
                rows.w_first[y], rows.w_second[y]};
    }
};

// One plane of the x2 linear upsampling with half-pixel centres (edges
// clamped), cut to out_h x out_w: weights 3/4 and 1/4, first along the rows
// into `rows`, then between them.
inline void upsample_plane_by_two(const float* in, int h, int w, float* out, int out_h, int out_w,
                                  std::vector<float>& rows) {
    rows.resize(static_cast<std::size_t>(h) * static_cast<std::size_t>(out_w));
    for (int r = 0; r < h; ++r) {
        const float* s = in + static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
        float* t = rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(out_w);
        for (int x = 0; x < out_w; ++x) {
            const int k = x >> 1;
            if (x & 1)
                t[x] = k + 1 < w ? 0.75f * s[k] + 0.25f * s[k + 1] : s[k];
            else
                t[x] = k == 0 ? s[0] : 0.25f * s[k - 1] + 0.75f * s[k];
        }
    }
    for (int y = 0; y < out_h; ++y) {
        const int k = y >> 1;
        int r0 = k, r1 = k;
        float a0 = 0.0f, a1 = 1.0f;
        if (y & 1) {
            r1 = k + 1 < h ? k + 1 : k;
            a0 = 0.75f;
            a1 = 0.25f;
        } else if (k > 0) {
            r0 = k - 1;
            a0 = 0.25f;
            a1 = 0.75f;
        }
        const float* t0 =
            rows.data() + static_cast<std::size_t>(r0) * static_cast<std::size_t>(out_w);
        const float* t1 =
            rows.data() + static_cast<std::size_t>(r1) * static_cast<std::size_t>(out_w);
        float* o = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(out_w);
        for (int x = 0; x < out_w; ++x)
            o[x] = a0 * t0[x] + a1 * t1[x];
    }
}

} // namespace lumivane::onnx
