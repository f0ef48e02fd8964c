#pragma once

#include "landmarks/geometry.h"
#include "tracking/landmarker.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// Video mode shared by the hand and face landmarkers: the regions of the last
// frame's landmarks are used again, and the detector runs only while fewer
// objects than wanted are followed.
namespace lumivane::tracking::landmarks {

// Regions the detector's and the landmarks' rectangles count as one object above.
inline constexpr float kSameObjectIou = 0.5f;

// The axis-aligned bounds of a landmark list, normalised like the points.
template <class Points> NormRect landmark_bounds(const Points& points) {
    float minx = std::numeric_limits<float>::max(), miny = minx, maxx = -minx, maxy = -minx;
    for (const auto& p : points) {
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    return {(minx + maxx) / 2, (miny + maxy) / 2, maxx - minx, maxy - miny, 0.f};
}

class RegionTracker {
public:
    // One frame: the landmark model (`run`, region -> result with `presence`)
    // on the followed regions and, while fewer than `max_count` are followed,
    // on the new ones the detector finds (`detect`); followed regions win over
    // a detection of the same object and come last. A result counts when its
    // presence reaches `min_presence` and its landmarks (`take(result)`) are
    // finite; of results whose landmarks overlap, the later one is kept (one
    // object seen from two regions is one object). Each kept result's
    // `next_rect` is followed into the next frame. Regions under a pixel are
    // skipped.
    //
    // The detector needs nothing of this frame's landmarks, so it runs on
    // `beside`'s other thread while the followed regions' landmarks and `also`
    // run on this one; without a detection the followed regions run there.
    template <class Run, class Take, class NextRect>
    auto track(cv::Size size, int max_count, bool static_mode, float min_presence,
               const std::function<std::vector<NormRect>()>& detect, Run&& run, Take&& take,
               NextRect&& next_rect, const RunBeside& beside = run_in_turn,
               const std::function<void()>& also = {}) {
        using Result = std::decay_t<decltype(run(std::declval<const NormRect&>()))>;
        using Record = std::decay_t<decltype(take(std::declval<Result&>()))>;
        const auto usable = [&](const NormRect& roi) {
            return roi.width * size.width >= 1.f && roi.height * size.height >= 1.f;
        };

        const std::vector<NormRect> previous = static_mode ? std::vector<NormRect>{} : followed_;
        // Followed regions that survive association whatever is detected: the
        // later of two overlapping ones, at most max_count of them, last.
        std::vector<NormRect> kept = associate({}, previous, kSameObjectIou);
        if (int(kept.size()) > max_count)
            kept.erase(kept.begin(), kept.end() - std::max(0, max_count));
        std::vector<std::optional<Result>> kept_results(kept.size());
        const auto run_kept = [&] {
            for (std::size_t i = 0; i < kept.size(); ++i)
                if (usable(kept[i]))
                    kept_results[i] = run(kept[i]);
        };
        const auto run_also = [&] {
            if (also)
                also();
        };

        std::vector<NormRect> detected;
        if (int(previous.size()) < max_count) {
            ++detector_runs_;
            beside(
                [&] {
                    detected = detect();
                    if (int(detected.size()) > max_count)
                        detected.resize(max_count);
                },
                [&] {
                    run_kept();
                    run_also();
                });
        } else {
            beside(run_kept, run_also);
        }

        auto all = associate(detected, previous, kSameObjectIou);
        // Followed objects come last in `all`; drop surplus new ones first.
        while (int(all.size()) > max_count)
            all.erase(all.begin());
        // The tail of `all` is `kept`, already run.
        const std::size_t fresh = all.size() - std::min(all.size(), kept.size());

        std::vector<Record> found;
        std::vector<NormRect> next;
        for (std::size_t i = 0; i < all.size(); ++i) {
            std::optional<Result> result;
            if (i >= fresh)
                result = std::move(kept_results[kept.size() - (all.size() - i)]);
            else if (usable(all[i]))
                result = run(all[i]);
            if (!result || !(result->presence >= min_presence))
                continue;
            auto& record = take(*result);
            const bool finite =
                std::all_of(record.landmarks.begin(), record.landmarks.end(), [](const auto& p) {
                    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
                });
            if (!finite)
                continue;
            const NormRect bounds = landmark_bounds(record.landmarks);
            for (std::size_t k = found.size(); k-- > 0;)
                if (rect_iou(landmark_bounds(found[k].landmarks), bounds) > kSameObjectIou) {
                    found.erase(found.begin() + k);
                    next.erase(next.begin() + k);
                }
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
