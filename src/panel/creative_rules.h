#pragma once

#include "panel/creative_host.h"

#include <optional>
#include <string>

// The arithmetic of the creative tab's controls, apart from the widgets.
namespace lumivane::panel {

// "#RRGGBB" (six hexadecimal digits after one '#') as (B, G, R); nothing for
// any other text.
std::optional<Bgr> colour_text_to_bgr(const std::string& text);
// (R, G, B) as "#rrggbb".
std::string rgb_to_hex(const std::array<int, 3>& rgb);

// The two mesh edge limits after one of their sliders moved: the moved one
// takes the truncated value and pushes the other along when they cross.
struct EdgeLimits {
    double edge_min, edge_max;
    bool other_moved; // the other slider's knob and read-out follow
};
EdgeLimits mesh_min_moved(double v, double edge_min, double edge_max);
EdgeLimits mesh_max_moved(double v, double edge_min, double edge_max);

// The "Wow" run: 21 rising steps of 20 ms from 0 to 16, a pause of 100 ms,
// 21 falling steps back to 0.
inline constexpr double kWowTarget = 16.0;
inline constexpr int kWowSteps = 20;
inline constexpr int kWowStepMs = 20;
inline constexpr int kWowPauseMs = 100;
double wow_rising_value(int step);
double wow_falling_value(int step);

} // namespace lumivane::panel
