/*
 * Places, scales and alpha-blends BGRA pictures onto a BGR frame. draw_logo picks a picture by
 * time and draw_user_overlay tests its switch; both then go through draw_sprite, which takes a
 * scaled copy from the SpriteCache and passes it to blend_sprite with the cache's table for opaque
 * pixels. The cache serves one drawn size and mirroring at a time, so an animated logo's pictures
 * are resized again only after a change of either or an eviction. fit_sprite_frames stands apart
 * from this path and shrinks a stored list in place.
 */
#include "effects/sprite_composite.h"

#include "common/pynum.h"
#include "effects/row_bands.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>

namespace lumivane::effects {

namespace py = common::py;

SpritePlacement sprite_placement(int cx, int cy, int lw, int lh) {
    const int x1 = cx - static_cast<int>(py::floordiv(lw, 2LL));
    const int y1 = cy - static_cast<int>(py::floordiv(lh, 2LL));
    return {x1, y1, x1 + lw, y1 + lh};
}

std::size_t logo_frame_index(double t, std::size_t n) {
    if (n == 0)
        return 0;
    const double k = std::floor(15.0 * t);
    // With n = 8 and t = 2.5, k is 37 and the index 5.
    return static_cast<std::size_t>(py::fmod(k, static_cast<double>(n)));
}

bool fit_sprite_frames(std::vector<cv::Mat>& frames, long long max_pixels) {
    bool any = false;
    for (cv::Mat& f : frames) {
        const long long pixels = static_cast<long long>(f.cols) * f.rows;
        if (pixels <= max_pixels || f.empty())
            continue;
        // The square root spreads the area ratio over both sides: 2000 x 1000 with a limit of
        // 1,000,000 gives k = 0.7071 and 1414 x 707, just under the limit.
        const double k = std::sqrt(static_cast<double>(max_pixels) / static_cast<double>(pixels));
        cv::Size to(std::max(1, static_cast<int>(f.cols * k)),
                    std::max(1, static_cast<int>(f.rows * k)));
        // A strip one pixel across keeps that pixel and loses length instead.
        if (static_cast<long long>(to.width) * to.height > max_pixels)
            (to.width == 1 ? to.height : to.width) =
                static_cast<int>(max_pixels / (to.width == 1 ? to.width : to.height));
        // A new buffer, so another Mat sharing the old pixels still sees them unchanged.
        cv::Mat small;
        cv::resize(f, small, to, 0, 0, cv::INTER_AREA);
        f = small;
        any = true;
    }
    return any;
}

// The reference points into entries_ or at none_: a later call that adds, evicts or clears entries
// can invalidate it, so it must be used before then.
const cv::Mat& SpriteCache::scaled(const cv::Mat& picture, int lw, int lh, bool mirrored) {
    // Tested before the size comparison, so a refused request leaves the cached copies in place.
    if (lw < 1 || lh < 1 || picture.empty() || static_cast<long long>(lw) * lh > kMaxSpritePixels)
        return none_;
    if (lw != lw_ || lh != lh_ || mirrored != mirrored_) {
        clear();
        lw_ = lw;
        lh_ = lh;
        mirrored_ = mirrored;
    }
    // Size and type are compared as well, since two Mats can start at the same address and still
    // describe different pictures.
    for (const Entry& e : entries_)
        if (e.picture.data == picture.data && e.picture.size == picture.size &&
            e.picture.type() == picture.type())
            return e.scaled;
    Entry e;
    try {
        cv::resize(picture, e.scaled, cv::Size(lw, lh), 0, 0, cv::INTER_AREA);
        if (mirrored)
            cv::flip(e.scaled, e.scaled, 1);
    } catch (const cv::Exception&) {
        // Nothing has been stored or counted yet, so the next call simply tries again.
        return none_;
    } catch (const std::bad_alloc&) {
        return none_;
    }
    ++resizes_;
    // Holding the picture keeps its buffer allocated; otherwise a new picture could get the same
    // address and match this entry.
    e.picture = picture;
    const std::size_t bytes = e.scaled.total() * e.scaled.elemSize();
    // Oldest entries go first. A single copy can exceed the limit alone (32 Mi pixels of 4 bytes
    // are 128 MiB); the loop then empties the list and that copy is kept by itself.
    while (!entries_.empty() && bytes_ + bytes > kMaxBytes) {
        bytes_ -= entries_.front().scaled.total() * entries_.front().scaled.elemSize();
        entries_.erase(entries_.begin());
    }
    bytes_ += bytes;
    entries_.push_back(std::move(e));
    return entries_.back().scaled;
}

namespace {
double blend_opacity(double opacity) {
    // The opacity slider's range; a factor outside it would wrap the levels.
    return std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
}
} // namespace

const uchar* OpaqueBlendTable::get(double op) {
    op = blend_opacity(op);
    // The initial opacity of -1 never equals a clamped one, so the first call always fills the
    // table.
    if (op != opacity || value.empty()) {
        value.resize(256 * 256);
        const double a = (255 / 255.0) * op, b = 1.0 - a;
        // At opacity 0.5, sprite level 200 over frame level 101 is 150.5, stored as 150 at index
        // 200 * 256 + 101.
        for (int s = 0; s < 256; ++s)
            for (int f = 0; f < 256; ++f)
                value[s * 256 + f] = static_cast<uchar>(static_cast<int>(a * s + b * f));
        opacity = op;
    }
    return value.data();
}

void blend_sprite(cv::Mat& frame, const cv::Mat& sprite, int x1, int y1, double opacity,
                  OpaqueBlendTable* table) {
    CV_Assert(frame.type() == CV_8UC3 && sprite.type() == CV_8UC4);
    const int sx1 = std::max(0, x1), sy1 = std::max(0, y1);
    const int sx2 = std::min(frame.cols, x1 + sprite.cols);
    const int sy2 = std::min(frame.rows, y1 + sprite.rows);
    if (!(sx1 < sx2 && sy1 < sy2))
        return;
    opacity = blend_opacity(opacity);
    // Filled here, before any rows are handed out, so the worker threads only read the table.
    const uchar* opaque = table ? table->get(opacity) : nullptr;
    // a and 1 - a for each of the 256 alpha levels, computed exactly as the
    // per-pixel formula would.
    double a_of[256], b_of[256];
    for (int A = 0; A < 256; ++A) {
        a_of[A] = (A / 255.0) * opacity;
        b_of[A] = 1.0 - a_of[A];
    }
    // How far into the sprite its visible part begins: x1 = -10 gives sx1 = 0 and ix1 = 10.
    const int ix1 = sx1 - x1, iy1 = sy1 - y1;
    // Every pixel on its own: bands of rows on the worker threads, when the
    // sprite is large enough to be worth handing out.
    auto blend_rows = [&](const cv::Range& rows) {
        for (int y = sy1 + rows.start; y < sy1 + rows.end; ++y) {
            uchar* f = frame.ptr<uchar>(y) + 3 * sx1;
            const uchar* s = sprite.ptr<uchar>(iy1 + (y - sy1)) + 4 * ix1;
            for (int x = sx1; x < sx2; ++x, f += 3, s += 4) {
                const uchar A = s[3];
                if (A == 0)
                    continue; // 0 * sprite + 1.0 * frame is the frame value exactly
                // Without a table, opaque pixels fall through to the formula below, which gives
                // the same values.
                if (A == 255 && opaque) {
                    f[0] = opaque[s[0] * 256 + f[0]];
                    f[1] = opaque[s[1] * 256 + f[1]];
                    f[2] = opaque[s[2] * 256 + f[2]];
                    continue;
                }
                const double a = a_of[A], b = b_of[A];
                // A weighted mean of two levels stays within 0..255: the cast
                // truncates like the original arithmetic.
                f[0] = static_cast<uchar>(static_cast<int>(a * s[0] + b * f[0]));
                f[1] = static_cast<uchar>(static_cast<int>(a * s[1] + b * f[1]));
                f[2] = static_cast<uchar>(static_cast<int>(a * s[2] + b * f[2]));
            }
        }
    };
    // Counts only the visible part: an overlap of 256 x 128 is just enough for the worker threads.
    if ((sy2 - sy1) * (sx2 - sx1) >= 32768)
        parallel_rows(sy2 - sy1, blend_rows);
    else
        blend_rows(cv::Range(0, sy2 - sy1));
}

bool draw_sprite(cv::Mat& frame, const cv::Mat& picture, const SpriteDraw& d, SpriteCache& cache) {
    const SpritePlacement pl = sprite_placement(d.cx, d.cy, d.lw, d.lh);
    const cv::Mat& sprite = cache.scaled(picture, d.lw, d.lh, d.mirrored);
    if (sprite.empty())
        return false;
    // Repeats the clipping of blend_sprite, which returns nothing, so that a sprite wholly outside
    // the frame is reported as not drawn.
    const int sx1 = std::max(0, pl.x1), sy1 = std::max(0, pl.y1);
    const int sx2 = std::min(frame.cols, pl.x2), sy2 = std::min(frame.rows, pl.y2);
    if (!(sx1 < sx2 && sy1 < sy2))
        return false;
    // A picture that is not 8-bit BGRA fails the assertion in there and throws instead of
    // returning false.
    blend_sprite(frame, sprite, pl.x1, pl.y1, d.opacity, &cache.blend_table());
    return true;
}

bool draw_logo(cv::Mat& frame, const std::vector<cv::Mat>& frames, double t, const SpriteDraw& d,
               SpriteCache& cache) {
    // Needed before the lookup: logo_frame_index gives 0 for an empty list, which is no valid
    // index into it.
    if (frames.empty())
        return false;
    return draw_sprite(frame, frames[logo_frame_index(t, frames.size())], d, cache);
}

bool draw_user_overlay(cv::Mat& frame, bool active, const cv::Mat& overlay_img, const SpriteDraw& d,
                       SpriteCache& cache) {
    if (!active || overlay_img.empty())
        return false;
    return draw_sprite(frame, overlay_img, d, cache);
}

} // namespace lumivane::effects
