#pragma once

#include "effects/gesture_random.h"

#include <vector>

namespace lumivane::test {

// Hands out the fractions it was given (then 0.5), each mapped into the
// asked range, and counts the draws.
class ScriptedRandom final : public effects::UniformSource {
public:
    explicit ScriptedRandom(std::vector<double> fractions = {}) : f_(std::move(fractions)) {}
    double uniform(double lo, double hi) override {
        const double u = draws < static_cast<int>(f_.size()) ? f_[draws] : fill;
        ++draws;
        return lo + u * (hi - lo);
    }
    int draws = 0;
    double fill = 0.5;

private:
    std::vector<double> f_;
};

} // namespace lumivane::test
