#pragma once

#include <opencv2/core.hpp>

namespace lumivane::effects {

inline constexpr int kCubicBlock = 30;

// Where one tile of the grid lands; `skipped` when it lies wholly outside.
struct CubicTile {
    int shift_x = 0, shift_y = 0, jitter_x = 0, jitter_y = 0;
    cv::Rect dst, src;
    bool skipped = false;
};

// Layout of the tile whose top-left corner is (x, y) in a w x h frame at the
// given gap. Depends only on these numbers, never on the picture.
CubicTile cubic_tile(int x, int y, int gap, int w, int h);

struct CubicResult {
    cv::Mat fg, alpha;
};

// `apply_cubic_divide`. fg: the subject picture; alpha: its alpha (1 or 3
// channels, any element type), both at least w x h (the working size).
// Off (`active` false or gap 0): the very inputs come back, nothing copied.
// On: copies of the inputs are made in fg_dst / alpha_dst (reused while their
// size and type fit) and every 30-pixel tile is pasted at its pushed-out
// place; the result holds the two buffers. Inputs are never written; the
// destinations must not share memory with them.
CubicResult apply_cubic_divide(const cv::Mat& fg, const cv::Mat& alpha, bool active, int gap, int w,
                               int h, cv::Mat& fg_dst, cv::Mat& alpha_dst);

} // namespace lumivane::effects
