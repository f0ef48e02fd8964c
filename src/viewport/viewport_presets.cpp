/*
 * Turns a percentage into a viewport size; anything but 50, 75 and 100, such as kCloseRequest or
 * kNoRequest, gives nullopt.
 */
#include "viewport/viewport_presets.h"

namespace lumivane::viewport {

std::optional<cv::Size> preset_size(int percent, cv::Size work) {
    switch (percent) {
    case 50:
        return cv::Size(work.width / 2, work.height / 2);
    case 75:
        // Truncated products, as at opening (1280 x 720 -> 960 x 540).
        return cv::Size(static_cast<int>(work.width * 0.75), static_cast<int>(work.height * 0.75));
    case 100:
        return work;
    default:
        return std::nullopt;
    }
}

} // namespace lumivane::viewport
