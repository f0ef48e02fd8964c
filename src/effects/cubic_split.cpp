/*
 * Cuts the working area into square tiles and pastes each one away from the centre, further the
 * further out it starts, plus a small offset when the gap is positive. cubic_tile does the
 * geometry for one tile and apply_cubic_divide walks the grid row by row, using the same
 * rectangles for picture and alpha so that they stay aligned. Where tiles overlap, the later one
 * wins.
 */
#include "effects/cubic_split.h"

#include "common/pynum.h"

#include <algorithm>
#include <stdexcept>

namespace lumivane::effects {

namespace py = common::py;

CubicTile cubic_tile(int x, int y, int gap, int w, int h) {
    constexpr int block = kCubicBlock;
    // With w = 640 and gap 20, the tile at x = 0 has its centre at 15: (15 - 320) / 30 * 20 =
    // -203.33, a shift of -203.
    const long long cx = py::floordiv(w, 2LL), cy = py::floordiv(h, 2LL);
    const int bcx = x + block / 2, bcy = y + block / 2;
    CubicTile t;
    // Real division, then the gap, then truncation toward zero.
    t.shift_x = static_cast<int>(py::to_int(static_cast<double>(bcx - cx) / block * gap));
    t.shift_y = static_cast<int>(py::to_int(static_cast<double>(bcy - cy) / block * gap));
    // Jitter runs from 0 to half the gap and repeats on each call: gap 20 gives m = 11, and tile
    // (30, 60) gets 1950 mod 11 = 3 across.
    const long long m = std::max(1LL, py::floordiv(gap, 2LL) + 1);
    if (gap > 0) {
        t.jitter_x = static_cast<int>(py::mod(x * 31LL + y * 17LL, m));
        t.jitter_y = static_cast<int>(py::mod(y * 31LL + x * 17LL, m));
    }
    const int nx = x + t.shift_x + t.jitter_x;
    const int ny = y + t.shift_y + t.jitter_y;
    const int dx1 = std::max(0, nx), dy1 = std::max(0, ny);
    const int dx2 = std::min(w, nx + block), dy2 = std::min(h, ny + block);
    if (dx1 >= w || dy1 >= h || dx2 <= 0 || dy2 <= 0) {
        t.skipped = true;
        return t;
    }
    // Pixels cut off at the left or top are skipped in the source too: nx = -10 starts 10 pixels
    // in.
    const int sx1 = x + std::max(0, -nx), sy1 = y + std::max(0, -ny);
    t.dst = cv::Rect(dx1, dy1, dx2 - dx1, dy2 - dy1);
    t.src = cv::Rect(sx1, sy1, dx2 - dx1, dy2 - dy1);
    return t;
}

CubicResult apply_cubic_divide(const cv::Mat& fg, const cv::Mat& alpha, bool active, int gap, int w,
                               int h, cv::Mat& fg_dst, cv::Mat& alpha_dst) {
    if (!active || gap == 0)
        return {fg, alpha};
    if (fg.cols < w || fg.rows < h || alpha.cols < w || alpha.rows < h)
        throw std::invalid_argument("cubic split: images smaller than the working size");
    // Places no tile lands on keep the original picture.
    fg.copyTo(fg_dst);
    alpha.copyTo(alpha_dst);
    const cv::Rect frame(0, 0, fg.cols, fg.rows);
    for (int y = 0; y < h; y += kCubicBlock) {
        for (int x = 0; x < w; x += kCubicBlock) {
            const CubicTile t = cubic_tile(x, y, gap, w, h);
            if (t.skipped)
                continue;
            // Narrow tiles of the last column or row can only move outward, so
            // their source stays inside; the intersection guards odd sizes.
            cv::Rect src = t.src & frame;
            cv::Rect dst(t.dst.x, t.dst.y, src.width, src.height);
            if (src.empty())
                continue;
            // Reading from the input, not the buffer, keeps pasted tiles from being copied again.
            fg(src).copyTo(fg_dst(dst));
            alpha(src).copyTo(alpha_dst(dst));
        }
    }
    return {fg_dst, alpha_dst};
}

} // namespace lumivane::effects
