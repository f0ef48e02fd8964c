/*
 * Draws lightning between point pairs by first generating every bolt and fork as a polyline, then
 * painting them all on one black overlay that is added to the frame. The geometry comes first
 * because the overlay's size depends on the box around all the points. The bolts live in the
 * returned stats, and the drawing list only points into them.
 */
#include "effects/lightning.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace lumivane::effects {

namespace {

// Halves rounding down, so midpoints left of or above the frame round the same way as those
// inside: -3 gives -2, where plain division gives -1.
int floor_div2(int a) {
    return a >= 0 ? a / 2 : -((-a + 1) / 2);
}

const cv::Scalar kMainGlow(255, 200, 50), kForkGlow(255, 150, 0), kCore(255, 255, 255);

} // namespace

// Each level replaces a segment by two that meet at its midpoint, pushed sideways along the
// normal. Halving the displacement per level keeps the large bends from the first split and adds
// ever finer jags.
Bolt generate_bolt(cv::Point p1, cv::Point p2, double displacement, UniformSource& random) {
    Bolt points = {p1, p2};
    for (int level = 0; level < 4; ++level) {
        Bolt next = {points.front()};
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const cv::Point start = points[i], end = points[i + 1];
            const cv::Point mid(floor_div2(start.x + end.x), floor_div2(start.y + end.y));
            const double dx = end.x - start.x, dy = end.y - start.y;
            const double length = std::sqrt(dx * dx + dy * dy);
            // A segment without length has no normal to divide out. Its end equals the point
            // already stored last, so skipping it loses nothing.
            if (length == 0)
                continue;
            const double nx = -dy / length, ny = dx / length;
            const double offset = random.uniform(-displacement, displacement);
            next.emplace_back(static_cast<int>(mid.x + nx * offset),
                              static_cast<int>(mid.y + ny * offset));
            next.push_back(end);
        }
        points = std::move(next);
        displacement /= 2;
    }
    return points;
}

LightningStats draw_lightning_network(cv::Mat& frame, const std::vector<PointPair>& pairs,
                                      UniformSource& random) {
    LightningStats stats;
    struct Drawn {
        const Bolt* bolt;
        bool fork;
    };
    // The bolts first, in the order of the random draws; then one overlay over
    // the box they touch. Elsewhere the overlay would be black, and a black
    // overlay pixel leaves the frame as it is.
    stats.main_bolts.reserve(pairs.size());
    // Both reserves are required: the drawing list keeps pointers to the stored bolts, and a
    // reallocation would leave them dangling. A pair adds at most one entry to each vector.
    stats.fork_bolts.reserve(pairs.size());
    std::vector<Drawn> order;
    for (const auto& [pt1, pt2] : pairs) {
        const double dist = std::hypot(pt2.x - pt1.x, pt2.y - pt1.y);
        if (dist < 10)
            continue;
        stats.main_bolts.push_back(generate_bolt(pt1, pt2, 0.15 * dist, random));
        const Bolt& bolt = stats.main_bolts.back();
        order.push_back({&bolt, false});
        ++stats.bolts;
        if (random.uniform(0.0, 1.0) < 0.7) {
            const int n = static_cast<int>(bolt.size());
            // Forks leave from an inner point near the middle: index 8 of 17, or 1 of 3.
            const int idx = std::max(1, std::min(n / 2, n - 2));
            const cv::Point start_fork = bolt[idx];
            const double angle =
                std::atan2(pt2.y - pt1.y, pt2.x - pt1.x) + random.uniform(-0.8, 0.8);
            const double fork_len = dist * random.uniform(0.2, 0.4);
            const cv::Point end_fork(static_cast<int>(start_fork.x + std::cos(angle) * fork_len),
                                     static_cast<int>(start_fork.y + std::sin(angle) * fork_len));
            stats.fork_bolts.push_back(generate_bolt(start_fork, end_fork, 0.2 * fork_len, random));
            order.push_back({&stats.fork_bolts.back(), true});
            ++stats.forks;
        }
    }
    cv::Rect touched;
    // The 3 px margin around each point leaves room for the thickness of the glow lines.
    for (const Drawn& d : order)
        for (const cv::Point& p : *d.bolt)
            touched |= cv::Rect(p.x - 3, p.y - 3, 7, 7);
    touched &= cv::Rect(0, 0, frame.cols, frame.rows);
    if (touched.empty())
        return stats;
    cv::Mat overlay(touched.size(), frame.type(), cv::Scalar::all(0));
    const cv::Point o = touched.tl();
    for (const Drawn& d : order) {
        const Bolt& b = *d.bolt;
        for (std::size_t i = 0; i + 1 < b.size(); ++i) {
            // Later strokes replace earlier ones inside the overlay, so crossing bolts do not add
            // up in brightness; only the final blend adds to the frame.
            cv::line(overlay, b[i] - o, b[i + 1] - o, d.fork ? kForkGlow : kMainGlow,
                     d.fork ? 2 : 3);
            cv::line(overlay, b[i] - o, b[i + 1] - o, kCore, 1);
        }
    }
    cv::Mat roi = frame(touched);
    cv::addWeighted(roi, 1.0, overlay, 0.8, 0, roi);
    return stats;
}

} // namespace lumivane::effects
