#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>

// Sizes of the live viewport and the entries of its right-click menu.
namespace lumivane::viewport {

// The size request's "none": the menu stores 50, 75, 100 or 0 (close).
inline constexpr int kNoRequest = -1;
inline constexpr int kCloseRequest = 0;
inline constexpr int kOpeningPercent = 75;

// The drawing area for a size request of `percent` of the working size; none
// for close and for values that are not a preset.
std::optional<cv::Size> preset_size(int percent, cv::Size work);

struct MenuEntry {
    const char* text; // shown with two leading blanks
    int request;
    bool warning; // drawn in the warning colour
};

inline constexpr std::array<MenuEntry, 4> kMenuEntries{{
    {"  50% Size", 50, false},
    {"  75% Size", 75, false},
    {"  100% Size", 100, false},
    {"  Close Viewport", kCloseRequest, true},
}};

} // namespace lumivane::viewport
