#pragma once

#include "landmarks/geometry.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

// Video mode shared by the hand and face landmarkers: the regions of the last
// frame's landmarks are used again, and the detector runs only while fewer
// objects than wanted are followed.
namespace lumivane::tracking::landmarks {

// Regions the detector's and the landmarks' rectangles count as one object above.
inline constexpr float kSameObjectIou = 0.5f;

class RegionTracker {
public:
    // The regions to run the landmark model on for this frame, followed ones
    // last (they win over a detection of the same object), at most `max_count`
    // of them with the followed ones kept first.
    std::vector<NormRect> regions(int max_count, bool static_mode,
                                  const std::function<std::vector<NormRect>()>& detect) {
        std::vector<NormRect> previous = static_mode ? std::vector<NormRect>{} : followed_;
        std::vector<NormRect> detected;
        if (int(previous.size()) < max_count) {
            ++detector_runs_;
            detected = detect();
            if (int(detected.size()) > max_count)
                detected.resize(max_count);
        }
        auto all = associate(detected, previous, kSameObjectIou);
        // Followed objects come last in `all`; drop surplus new ones first.
        while (int(all.size()) > max_count)
            all.erase(all.begin());
        return all;
    }

    // One frame: the landmark model (`run`, region -> result with `presence`) on
    // every region of `regions()`; a result counts when its presence reaches
    // `min_presence` and its landmarks (`take(result)`) are finite, and its
    // `next_rect` is followed into the next frame. Regions under a pixel are
    // skipped.
    template <class Run, class Take, class NextRect>
    auto track(cv::Size size, int max_count, bool static_mode, float min_presence,
               const std::function<std::vector<NormRect>()>& detect, Run&& run, Take&& take,
               NextRect&& next_rect) {
        using Result = std::decay_t<decltype(run(std::declval<const NormRect&>()))>;
        using Record = std::decay_t<decltype(take(std::declval<Result&>()))>;
        std::vector<Record> found;
        std::vector<NormRect> next;
        for (const auto& roi : regions(max_count, static_mode, detect)) {
            if (!(roi.width * size.width >= 1.f && roi.height * size.height >= 1.f))
                continue;
            auto result = run(roi);
            if (!(result.presence >= min_presence))
                continue;
            auto& record = take(result);
            const bool finite =
                std::all_of(record.landmarks.begin(), record.landmarks.end(), [](const auto& p) {
                    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
                });
            if (!finite)
                continue;
            next.push_back(next_rect(record, size));
            found.push_back(std::move(record));
        }
        follow(std::move(next));
        return found;
    }

    // The regions the landmarks found this frame, for the next one.
    void follow(std::vector<NormRect> next) { followed_ = std::move(next); }
    void reset() { followed_.clear(); }

    int detector_runs() const { return detector_runs_; }
    std::size_t followed() const { return followed_.size(); }

private:
    std::vector<NormRect> followed_;
    int detector_runs_ = 0;
};

} // namespace lumivane::tracking::landmarks
