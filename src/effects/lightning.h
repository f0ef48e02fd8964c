#pragma once

#include "effects/gesture_random.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

// Lightning between fingertips: jagged bolts by midpoint displacement, a fork
// on most bolts, glow under a white core, added to the frame at 0.8.
namespace lumivane::effects {

using Bolt = std::vector<cv::Point>;
using PointPair = std::pair<cv::Point, cv::Point>;

// Four levels of subdivision from p1 to p2 (17 points unless a segment
// collapses); one draw of `random` per segment that does not collapse.
Bolt generate_bolt(cv::Point p1, cv::Point p2, double displacement, UniformSource& random);

// What one call drew, for the tests and the benchmark.
struct LightningStats {
    int bolts = 0;
    int forks = 0;
    std::vector<Bolt> main_bolts;
    std::vector<Bolt> fork_bolts;
};

// A bolt (and maybe a fork) for each pair 10 px or more apart, then the
// blend. The caller has checked that a hand is tracked.
LightningStats draw_lightning_network(cv::Mat& frame, const std::vector<PointPair>& pairs,
                                      UniformSource& random);

} // namespace lumivane::effects
