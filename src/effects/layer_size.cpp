/*
 * Limits an overlay's requested size against the frame, carrying a clamped side over to the other
 * through the aspect ratio.
 */
#include "effects/layer_size.h"

#include <cmath>

namespace lumivane::effects {

cv::Size clamp_overlay_size(int new_w, int new_h, cv::Size frame, double aspect) {
    const int max_w = static_cast<int>(1.2 * frame.width);
    const int max_h = static_cast<int>(1.2 * frame.height);
    const int min_w = static_cast<int>(0.05 * frame.width);
    const int min_h = static_cast<int>(0.05 * frame.height);
    // Written as a negated test so that NaN also falls back to 1.
    if (!(aspect > 0) || !std::isfinite(aspect))
        aspect = 1.0;
    auto trunc_int = [](double v) { return static_cast<int>(std::trunc(v)); };
    int w = new_w, h = new_h;
    if (h > max_h) {
        h = max_h;
        w = trunc_int(h * aspect);
    } else if (h < min_h) {
        h = min_h;
        w = trunc_int(h * aspect);
    }
    // In a 1000x1000 frame, 3000x1500 at aspect 2 becomes 2400x1200 above, then 1200x600 here.
    if (w > max_w) {
        w = max_w;
        h = trunc_int(w / aspect);
    } else if (w < min_w) {
        w = min_w;
        h = trunc_int(w / aspect);
    }
    return {w, h};
}

} // namespace lumivane::effects
