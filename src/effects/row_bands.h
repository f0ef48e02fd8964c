#pragma once

#include "common/thread_sanitizer.h"

#include <opencv2/core.hpp>

namespace lumivane::effects {

// Runs `body` over bands of rows [0, rows) on OpenCV's worker threads. The pool
// hands the bands over inside the library, out of ThreadSanitizer's sight: the
// hand-over is told to it, so that it still reports a race between two bands.
template <class Body> void parallel_rows(int rows, const Body& body) {
    class Bands final : public cv::ParallelLoopBody {
    public:
        explicit Bands(const Body& body) : body_(body) {}
        void operator()(const cv::Range& range) const override {
            common::tsan_acquire(&start);
            body_(range);
            common::tsan_release(&done);
        }
        mutable char start = 0;
        mutable char done = 0;

    private:
        const Body& body_;
    };
    const Bands bands(body);
    common::tsan_release(&bands.start);
    cv::parallel_for_(cv::Range(0, rows), bands);
    common::tsan_acquire(&bands.done);
}

} // namespace lumivane::effects
