/*
 * Turns a slider value into a colour count and a count into a 256-entry level table; both clamp to
 * 2..64, so the divisor n - 1 is never zero.
 */
#include "effects/posterize.h"

#include <algorithm>
#include <cmath>

namespace lumivane::effects {

int posterize_count(double v) {
    int n = static_cast<int>(std::trunc(v));
    if (n > 64)
        n = 64;
    if (n < 2)
        n = 2;
    return n;
}

PosterizeTable posterize_table(int n) {
    n = std::clamp(n, 2, 64);
    PosterizeTable t{};
    const float step = static_cast<float>(255.0 / (n - 1));
    for (int i = 0; i < 256; ++i) {
        const float k = std::floor(static_cast<float>(i) / 256.0f * static_cast<float>(n));
        // With n = 4 the step is 85, and i = 100 falls in band 1, giving 85.
        const float level = std::clamp(k * step, 0.0f, 255.0f);
        t[static_cast<size_t>(i)] = static_cast<std::uint8_t>(level);
    }
    return t;
}

} // namespace lumivane::effects
