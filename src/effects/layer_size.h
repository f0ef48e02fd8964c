#pragma once

#include <opencv2/core.hpp>

namespace lumivane::effects {

// The overlay's size brought within 5 %..120 % of the frame on each axis,
// height first, then width (which wins), each following the picture's aspect
// ratio (width / height) when it is clamped.
cv::Size clamp_overlay_size(int new_w, int new_h, cv::Size frame, double overlay_aspect);

} // namespace lumivane::effects
