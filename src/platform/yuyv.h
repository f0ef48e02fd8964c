#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace lumivane::platform {

// Packs an 8-bit BGR image into YUYV 4:2:2 (BT.601, studio range), `stride`
// bytes per output row; the width is rounded down to an even number of pixels.
// Each pair's chroma is taken from the mean of its two pixels.
void bgr_to_yuyv(const cv::Mat& bgr, std::uint8_t* out, int stride);

// The same in UYVY order (chroma before each luma byte).
void bgr_to_uyvy(const cv::Mat& bgr, std::uint8_t* out, int stride);

// bgr_to_yuyv without the instruction-set extensions chosen at run time: the
// path of machines that lack them.
void bgr_to_yuyv_baseline(const cv::Mat& bgr, std::uint8_t* out, int stride);

} // namespace lumivane::platform
