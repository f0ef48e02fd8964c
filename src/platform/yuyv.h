#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace lumivane::platform {

// Packs an 8-bit BGR image into YUYV 4:2:2 (BT.601, studio range), `stride`
// bytes per output row; the width is rounded down to an even number of pixels.
void bgr_to_yuyv(const cv::Mat& bgr, std::uint8_t* out, int stride);

} // namespace lumivane::platform
