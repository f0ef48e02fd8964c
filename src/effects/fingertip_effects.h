#pragma once

#include "effects/gesture_random.h"

#include <opencv2/core.hpp>

#include <vector>

// Sprites and stars that stand on one pointing fingertip. Both draw in place
// on an 8-bit BGR frame; the caller has checked that a hand is tracked.
namespace lumivane::effects {

// Frame ⌊t × fps⌋ mod n of an animation shown at wall-clock time t.
std::size_t animation_index(double t, double fps, std::size_t n);

// The flame: frame ⌊20 t⌋ of `frames` (BGRA), flickering in size (one draw of
// `random` per call), its bottom centre on (x, y), clipped to the frame, and
// blended in 16-bit integers with the alpha scaled by 204/256.
void draw_flame(cv::Mat& frame, const std::vector<cv::Mat>& frames, int x, int y, double t,
                UniformSource& random);

// The 16-bit blend of the flame over an equally sized frame window.
void blend_flame(cv::Mat& window, const cv::Mat& sprite);

// The star: glow disc, white core and four rays laid over the 80 x 80 region
// around (x, y) at 40 %; its glow pulses with t, its size jitters (one draw).
void draw_finger_star(cv::Mat& frame, int x, int y, double t, UniformSource& random);

// The ends of the star's rays at 0°, 90°, 180° and 270° from (lx, ly).
std::vector<cv::Point> star_ray_ends(int lx, int ly, int s_len);

} // namespace lumivane::effects
