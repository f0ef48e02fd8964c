#pragma once

#include <array>
#include <cstdint>

// Posterization's colour count and the per-channel table the composition
// looks pixels up in (the background's and the subject's, published whole).
namespace lumivane::effects {

using PosterizeTable = std::array<std::uint8_t, 256>;

// A posterize slider value as a colour count: truncated, then 2..64.
int posterize_count(double v);
// The 256-entry table of n colours (n in 2..64), computed in single
// precision: band k = floor(i * n / 256) gives k * float(255 / (n - 1)),
// truncated. The top band of some counts (8, 64, ...) is 254, not 255.
PosterizeTable posterize_table(int n);

} // namespace lumivane::effects
