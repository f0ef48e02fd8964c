#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The sampling of a linear resize with half-pixel centres along one axis,
// for our resizing operators (own_ops.h).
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

} // namespace lumivane::onnx
