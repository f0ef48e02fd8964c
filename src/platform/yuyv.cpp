#include "platform/yuyv.h"

#include <algorithm>

namespace lumivane::platform {

namespace {
inline std::uint8_t clamp8(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}
inline int luma(int r, int g, int b) {
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
}
} // namespace

void bgr_to_yuyv(const cv::Mat& bgr, std::uint8_t* out, int stride) {
    CV_Assert(bgr.type() == CV_8UC3);
    const int pairs = bgr.cols / 2;
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* src = bgr.ptr<std::uint8_t>(y);
        std::uint8_t* dst = out + static_cast<size_t>(y) * stride;
        for (int i = 0; i < pairs; ++i, src += 6, dst += 4) {
            const int b0 = src[0], g0 = src[1], r0 = src[2];
            const int b1 = src[3], g1 = src[4], r1 = src[5];
            const int r = r0 + r1, g = g0 + g1, b = b0 + b1; // pair sums for chroma
            dst[0] = clamp8(luma(r0, g0, b0));
            dst[1] = clamp8(((-38 * r - 74 * g + 112 * b + 256) >> 9) + 128);
            dst[2] = clamp8(luma(r1, g1, b1));
            dst[3] = clamp8(((112 * r - 94 * g - 18 * b + 256) >> 9) + 128);
        }
    }
}

} // namespace lumivane::platform
