#pragma once

#include "render/render_state.h"

#include "effects/row_bands.h"

#include <opencv2/core.hpp>

// Frame intake and the software colour correction of the camera image.
namespace lumivane::render {

// The mask rolled by `shift` columns (positive = right), the wrapped columns
// zeroed; a new contiguous image.
cv::Mat shift_mask(const cv::Mat& mask, int shift);
// Moves the mask 2 columns to the left in place; the last 2 columns become 0.
void align_mask_left(cv::Mat& mask);

// table[i] = trunc(255 * (i / 255) ^ (1 / gamma)).
Lut8 build_gamma_lut(double gamma);
// 8-bit hue is degrees / 2: the shift is hue / 2 rounded half to even.
int hue_shift(double hue);
// Entries 0..179 move by the shift modulo 180; 180..255 stay.
Lut8 build_hue_lut(double hue);

// Blue through lut_b and red through lut_r, in place; green untouched.
void apply_white_balance(cv::Mat& frame, const Lut8& lut_b, const Lut8& lut_r);
// The BGR frame with its hue looked up in `hue_lut`, written to `out` (via `hsv`).
void apply_hue_lut(const cv::Mat& frame, const Lut8& hue_lut, cv::Mat& hsv, cv::Mat& out);

// 1 x 256 one-channel table for cv::LUT.
cv::Mat to_lut_mat(const Lut8& lut);

// `slot` when it can be written (right size and type, held by nobody else),
// otherwise a new image put into it.
cv::Mat& reusable(cv::Mat& slot, cv::Size size, int type);

// Bands of rows on OpenCV's worker threads (the effects use them too).
using effects::copy_in_bands;
using effects::parallel_row_bands;
using effects::parallel_rows;

} // namespace lumivane::render
