#pragma once

#include "common/thread_sanitizer.h"

#include <opencv2/core.hpp>

#include <algorithm>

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

// `body` over [0, rows) cut into at most twelve bands: a pass this light
// loses more to handing out single rows than the workers gain.
template <class Body> void parallel_row_bands(int rows, const Body& body) {
    constexpr int kBands = 12;
    const int n = std::min(rows, kBands);
    parallel_rows(
        n, [&](const cv::Range& r) { body(cv::Range(rows * r.start / n, rows * r.end / n)); });
}

// `src` into `dst` (made to its size and type): one frame's copy is
// memory-bound, so its bands go to the worker threads.
inline void copy_in_bands(const cv::Mat& src, cv::Mat& dst) {
    dst.create(src.size(), src.type());
    parallel_row_bands(src.rows, [&](const cv::Range& rows) {
        cv::Mat band = dst.rowRange(rows);
        src.rowRange(rows).copyTo(band);
    });
}

} // namespace lumivane::effects
