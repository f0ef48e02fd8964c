#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The matting model's recurrent state r1..r4, replaced whole between runs.
namespace lumivane::capture {

struct StateTensor {
    std::vector<std::int64_t> shape{1, 1, 1, 1};
    bool is_half = false;             // elements are IEEE half floats, else float32
    std::vector<std::uint8_t> bytes;  // element storage, native byte order

    // One float32 zero of shape 1 x 1 x 1 x 1.
    static StateTensor zero() {
        StateTensor t;
        t.bytes.assign(sizeof(float), 0);
        return t;
    }
};

struct RecurrentState {
    std::array<StateTensor, 4> r{StateTensor::zero(), StateTensor::zero(), StateTensor::zero(),
                                 StateTensor::zero()};
    static RecurrentState zeros() { return {}; }
};

} // namespace lumivane::capture
