#pragma once

#include <random>

// The random numbers of the gesture effects (flame flicker, star size, bolts).
// Effects take the source as an argument so a test can script every draw.
namespace lumivane::effects {

class UniformSource {
public:
    virtual ~UniformSource() = default;
    // A uniform real in [lo, hi).
    virtual double uniform(double lo, double hi) = 0;
};

// The render thread's shared generator, seeded unpredictably once per thread
// that uses it and never reseeded.
class DefaultUniformSource final : public UniformSource {
public:
    DefaultUniformSource() : gen_(std::random_device{}()) {}
    double uniform(double lo, double hi) override {
        return std::uniform_real_distribution<double>(lo, hi)(gen_);
    }

private:
    std::mt19937_64 gen_;
};

UniformSource& default_uniform_source();

} // namespace lumivane::effects
