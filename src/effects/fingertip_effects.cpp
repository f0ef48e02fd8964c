/*
 * Draws an animated flame or a pulsing star at a fingertip, changing the frame in place.
 * Wall-clock time picks the animation frame and the star's pulse, while the passed random source
 * varies the size. Each effect clips its rectangle to the frame before taking a view of it, since
 * a view reaching outside would make OpenCV throw.
 */
#include "effects/fingertip_effects.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumivane::effects {

UniformSource& default_uniform_source() {
    // Each thread gets its own generator, so draws need no lock. The reference is valid only while
    // the thread that asked for it lives.
    thread_local DefaultUniformSource source;
    return source;
}

std::size_t animation_index(double t, double fps, std::size_t n) {
    if (n == 0)
        return 0;
    const double k = std::floor(t * fps);
    // fmod keeps the sign of k, so a negative time needs n added: k = -1 with 8 frames gives 7.
    // For t = 1.27 at 20 fps, k is 25 and the index is 1.
    const double m = std::fmod(k, static_cast<double>(n));
    return static_cast<std::size_t>(m < 0 ? m + static_cast<double>(n) : m);
}

void blend_flame(cv::Mat& window, const cv::Mat& sprite) {
    CV_Assert(window.type() == CV_8UC3 && sprite.type() == CV_8UC4 &&
              window.size() == sprite.size());
    for (int r = 0; r < window.rows; ++r) {
        auto* dst = window.ptr<std::uint8_t>(r);
        const auto* src = sprite.ptr<std::uint8_t>(r);
        for (int c = 0; c < window.cols; ++c, dst += 3, src += 4) {
            // Full alpha 255 becomes 52020 >> 8 = 203, leaving 52 for the frame. The two weights
            // add up to 255, so the largest sum is 255 * 255 = 65025 and fits in 16 bits.
            const std::uint16_t a = static_cast<std::uint16_t>((src[3] * 204u) >> 8);
            const std::uint16_t inv = static_cast<std::uint16_t>(255u - a);
            for (int k = 0; k < 3; ++k)
                dst[k] = static_cast<std::uint8_t>(
                    static_cast<std::uint16_t>(src[k] * a + dst[k] * inv) >> 8);
        }
    }
}

void draw_flame(cv::Mat& frame, const std::vector<cv::Mat>& frames, int x, int y, double t,
                UniformSource& random) {
    if (frames.empty())
        return;
    const cv::Mat& chosen = frames[animation_index(t, 20.0, frames.size())];
    // The factor lies around 1, from 0.95 to 1.05. The draw comes after the empty check, so a call
    // without frames takes no number from the source.
    const double flicker = 0.95 + random.uniform(0.0, 0.1);
    const int fw = static_cast<int>(70 * flicker), fh = static_cast<int>(120 * flicker);
    cv::Mat flame_res;
    try {
        cv::resize(chosen, flame_res, {fw, fh}, 0, 0, cv::INTER_LINEAR);
    } catch (const cv::Exception&) {
        return;
    }
    if (flame_res.type() != CV_8UC4)
        return;
    const int x1 = x - fw / 2, x2 = x1 + fw; // fw is positive: / floors
    const int y2 = y, y1 = y2 - fh;
    const int sx1 = std::max(0, x1), sy1 = std::max(0, y1);
    const int sx2 = std::min(frame.cols, x2), sy2 = std::min(frame.rows, y2);
    if (sx1 >= sx2 || sy1 >= sy2)
        return;
    cv::Mat window = frame(cv::Rect(sx1, sy1, sx2 - sx1, sy2 - sy1));
    // The sprite is cut by the same amount as the window, which keeps both sizes equal as
    // blend_flame demands. With x = 20 and fw = 70, x1 is -15, so reading starts at sprite column
    // 15.
    blend_flame(window, flame_res(cv::Rect(sx1 - x1, sy1 - y1, sx2 - sx1, sy2 - sy1)));
}

std::vector<cv::Point> star_ray_ends(int lx, int ly, int s_len) {
    std::vector<cv::Point> ends;
    for (int angle : {0, 90, 180, 270}) {
        // Radians as angle × (π / 180): the 270° ray of length 20 then ends a
        // column left of the centre, as the double-precision sum puts it.
        const double theta = angle * (M_PI / 180.0);
        ends.emplace_back(static_cast<int>(lx + s_len * std::cos(theta)),
                          static_cast<int>(ly + s_len * std::sin(theta)));
    }
    return ends;
}

void draw_finger_star(cv::Mat& frame, int x, int y, double t, UniformSource& random) {
    const int x1 = std::max(0, x - 40), y1 = std::max(0, y - 40);
    const int x2 = std::min(frame.cols, x + 40), y2 = std::min(frame.rows, y + 40);
    if (x1 >= x2 || y1 >= y2)
        return;
    cv::Mat roi = frame(cv::Rect(x1, y1, x2 - x1, y2 - y1));
    cv::Mat overlay = roi.clone();
    const int lx = x - x1, ly = y - y1;
    // One factor scales disc, core and rays together, so their proportions hold. The largest disc
    // radius, (22 + 5) * 1.05 or about 28, stays within the 40 px half-side.
    const double f = random.uniform(0.95, 1.05);
    const double p = 5.0 * std::sin(5.4 * t);
    cv::circle(overlay, {lx, ly}, static_cast<int>((22 + p) * f), cv::Scalar(255, 250, 150), -1);
    cv::circle(overlay, {lx, ly}, static_cast<int>(7 * f), cv::Scalar(255, 255, 255), -1);
    for (const cv::Point& end : star_ray_ends(lx, ly, static_cast<int>(20 * f)))
        cv::line(overlay, {lx, ly}, end, cv::Scalar(255, 255, 255), 2);
    cv::addWeighted(overlay, 0.4, roi, 0.6, 0, roi);
}

} // namespace lumivane::effects
