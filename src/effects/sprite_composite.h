#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace lumivane::effects {

// Where a sprite drawn lw x lh and centred on (cx, cy) lies: x1..x2-1 by
// y1..y2-1 in frame pixels (an odd extra column or row goes right or down).
struct SpritePlacement {
    int x1, y1, x2, y2;
};
SpritePlacement sprite_placement(int cx, int cy, int lw, int lh);

// The most pixels a stored sprite frame keeps: resizing one frame of this
// size to a new drawn size costs a few milliseconds of the tick, and a stored
// frame as large as the working frame (1280 x 720) loses nothing when drawn.
inline constexpr long long kMaxStoredSpritePixels = 1'000'000;

// Scales every frame larger than `max_pixels` down to fit it, once at load
// (area interpolation, its aspect kept, at least 1 x 1). True when any was.
bool fit_sprite_frames(std::vector<cv::Mat>& frames, long long max_pixels = kMaxStoredSpritePixels);

// Frame of an animated logo shown at wall-clock time t (seconds since
// 1970): floor(15 t) mod n.
std::size_t logo_frame_index(double t, std::size_t n);

// Results of the blend for fully opaque sprite pixels at one opacity, by
// (sprite level, frame level): the same numbers as the formula, looked up.
struct OpaqueBlendTable {
    double opacity = -1.0;
    std::vector<uchar> value; // 256 x 256
    const uchar* get(double opacity);
};

// Scaled (and mirrored) copies of stored pictures, kept between calls so an
// unchanged sprite is not resized on every frame. Each entry holds a reference
// to its stored picture, which the loaders never change in place, so the
// picture's buffer identifies it. Render thread only.
class SpriteCache {
public:
    // The stored picture resized to lw x lh with area interpolation, then
    // flipped left to right when `mirrored`. Empty when that fails: a size
    // below 1, or a sprite of more than kMaxSpritePixels (a size no control
    // gives; refused like a failed allocation instead of taking the memory).
    const cv::Mat& scaled(const cv::Mat& picture, int lw, int lh, bool mirrored);
    std::size_t resizes() const { return resizes_; }
    OpaqueBlendTable& blend_table() { return blend_table_; }

    struct Entry {
        cv::Mat picture, scaled;
    };
    static constexpr long long kMaxSpritePixels = 32LL * 1024 * 1024;
    void clear() {
        entries_.clear();
        bytes_ = 0;
    }

private:
    static constexpr std::size_t kMaxBytes = 96u * 1024 * 1024;
    int lw_ = -1, lh_ = -1;
    bool mirrored_ = false;
    std::vector<Entry> entries_;
    std::size_t bytes_ = 0;
    std::size_t resizes_ = 0;
    cv::Mat none_;
    OpaqueBlendTable blend_table_;
};

// Alpha-blends `sprite` (8-bit BGRA, already at its drawn size) into `frame`
// (8-bit BGR, w x h) with its top-left corner at (x1, y1), cut to the frame:
// a = A / 255 * opacity; value = a * sprite + (1 - a) * frame in double
// precision, fraction dropped.
// The opacity is clamped to 0..1. `table`, when given, serves the opaque pixels.
void blend_sprite(cv::Mat& frame, const cv::Mat& sprite, int x1, int y1, double opacity,
                  OpaqueBlendTable* table = nullptr);

// One picture's inputs, read once by the caller from a consistent snapshot.
struct SpriteDraw {
    int cx = 0, cy = 0;    // centre, frame pixels (may lie outside)
    int lw = 0, lh = 0;    // drawn size; below 1 draws nothing
    double opacity = 1.0;  // 0..1
    bool mirrored = false; // `is_mirrored`
};

// Scales, mirrors, places, clips and blends one picture (8-bit BGRA) into
// `frame` in place. Returns false when nothing was drawn.
bool draw_sprite(cv::Mat& frame, const cv::Mat& picture, const SpriteDraw& d, SpriteCache& cache);

// `draw_logo`: `frames` is one snapshot of `logo_frames` (so the frame count
// and the frame picked come from the same list); t is wall-clock seconds.
// Nothing happens when the list is empty. The logo switch is the caller's test.
bool draw_logo(cv::Mat& frame, const std::vector<cv::Mat>& frames, double t, const SpriteDraw& d,
               SpriteCache& cache);

// `draw_user_overlay`: nothing unless `active` and `overlay_img` is present.
bool draw_user_overlay(cv::Mat& frame, bool active, const cv::Mat& overlay_img, const SpriteDraw& d,
                       SpriteCache& cache);

} // namespace lumivane::effects
