#pragma once

#include "common/shared_value.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace lumivane::render {

// The frame and mask captured when a freeze begins. Replaced whole; the
// pointer that holds it is its identity for the frozen background cache.
struct FrozenPicture {
    cv::Mat frame;
    cv::Mat mask;
};

// `current_mode`.
enum class FreezeMode : int { Live, PreppingHard, HardFreeze, PreppingFlow, FadingIn, FadingOut };

// "LIVE", "PREPPING_HARD", "HARD_FREEZE", "PREPPING_FLOW", "FADING_IN", "FADING_OUT".
std::string_view mode_name(FreezeMode mode);
std::optional<FreezeMode> mode_from_name(std::string_view name);
bool is_prepping(FreezeMode mode);

// What the header buttons do to the mode (no side effects).
FreezeMode mode_after_freeze_pressed(FreezeMode mode);
FreezeMode mode_after_flow_pressed(FreezeMode mode);

inline constexpr double kFadeOutSeconds = 0.25;

// Freeze and flow state shared by the header buttons (main thread) and the
// render thread. Mode changes are compare-and-swap so that neither side
// overwrites a request the other made in between.
class FreezeState {
public:
    std::atomic<FreezeMode> current_mode{FreezeMode::Live};
    // Written before the mode it belongs to, so a reader that sees the new
    // mode also sees its start time.
    std::atomic<double> fade_start_time{0.0};
    common::SharedValue<FrozenPicture> frozen; // empty: none captured (or cleared)

    // Render thread only: animation counters of the flow.
    int intro_step = 0;
    int flow_scale_step = 0;
    static constexpr int max_intro_steps = 45;
    static constexpr int max_scale_steps = 105;

    // "FREEZE" and "FREEZE FLOW" buttons; return the mode they left.
    FreezeMode press_freeze();
    FreezeMode press_flow(double now);
    // Camera switch: the frozen picture no longer fits.
    void clear_frozen() { frozen.reset(); }
    // End of a fade-out; false when a button changed the mode meanwhile.
    bool finish_fade_out();

    // The one way the mode changes: `next` maps the mode seen to the one
    // wanted (the same mode: no change), retried until no other thread
    // changed it in between. `on_change` runs before the swap, with the mode
    // seen, for values that must be in place before the mode is (the fade
    // start). Returns the mode the change left.
    template <typename Next, typename OnChange>
    FreezeMode transition(Next&& next, OnChange&& on_change) {
        FreezeMode seen = current_mode.load();
        for (;;) {
            const FreezeMode want = next(seen);
            if (want == seen)
                return seen;
            on_change(seen, want);
            if (current_mode.compare_exchange_weak(seen, want))
                return seen;
        }
    }
    template <typename Next> FreezeMode transition(Next&& next) {
        return transition(std::forward<Next>(next), [](FreezeMode, FreezeMode) {});
    }
};

// Per-frame mode flags derived after the capture step.
struct ModeFlags {
    FreezeMode mode = FreezeMode::Live;
    bool is_live = true;
    bool is_fading_out = false;
    double fade_start = 0.0;
    double p = 0.0;                              // fade-out progress 0..1
    std::shared_ptr<const FrozenPicture> frozen; // as read once for this frame
};

// Capture on the first frame of a request, then the frame's flags.
ModeFlags freeze_frame_step(FreezeState& state, const cv::Mat& proc_frame, const cv::Mat& live_mask,
                            double now);

} // namespace lumivane::render
