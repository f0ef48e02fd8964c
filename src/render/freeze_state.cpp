/*
 * Maps button presses to freeze modes and gives the render thread one set of flags per frame. A
 * press that starts a freeze only requests a prepping mode; the next freeze_frame_step captures
 * the picture and moves on to the hard freeze or the fade-in. Both threads change the mode through
 * FreezeState::transition, and what belongs to a mode is stored before the mode itself.
 */
#include "render/freeze_state.h"

#include <algorithm>
#include <array>

namespace lumivane::render {

namespace {
// Indexed by the enum's value, so the order must match FreezeMode.
constexpr std::array<std::string_view, 6> kNames = {"LIVE",          "PREPPING_HARD", "HARD_FREEZE",
                                                    "PREPPING_FLOW", "FADING_IN",     "FADING_OUT"};
} // namespace

std::string_view mode_name(FreezeMode mode) {
    return kNames.at(static_cast<int>(mode));
}

std::optional<FreezeMode> mode_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name)
            return static_cast<FreezeMode>(i);
    return std::nullopt;
}

bool is_prepping(FreezeMode mode) {
    return mode == FreezeMode::PreppingHard || mode == FreezeMode::PreppingFlow;
}

FreezeMode mode_after_freeze_pressed(FreezeMode mode) {
    return mode == FreezeMode::HardFreeze ? FreezeMode::Live : FreezeMode::PreppingHard;
}

// While prepping or fading out the press returns the same mode, which transition treats as no
// change.
FreezeMode mode_after_flow_pressed(FreezeMode mode) {
    switch (mode) {
    case FreezeMode::Live:
    case FreezeMode::HardFreeze:
        return FreezeMode::PreppingFlow;
    case FreezeMode::FadingIn:
        return FreezeMode::FadingOut;
    default:
        return mode;
    }
}

FreezeMode FreezeState::press_freeze() {
    return transition(mode_after_freeze_pressed);
}

FreezeMode FreezeState::press_flow(double now) {
    return transition(mode_after_flow_pressed, [&](FreezeMode, FreezeMode want) {
        if (want == FreezeMode::FadingOut)
            fade_start_time.store(now);
    });
}

// transition returns the mode it left, so this is true only when this call itself ended the fade.
bool FreezeState::finish_fade_out() {
    return transition([](FreezeMode m) {
               return m == FreezeMode::FadingOut ? FreezeMode::Live : m;
           }) == FreezeMode::FadingOut;
}

ModeFlags freeze_frame_step(FreezeState& state, const cv::Mat& proc_frame, const cv::Mat& live_mask,
                            double now) {
    FreezeMode mode = state.current_mode.load();
    if (is_prepping(mode)) {
        // Cloned, so later drawing into the live buffers can't alter the frozen picture.
        state.frozen.store(FrozenPicture{proc_frame.clone(), live_mask.clone()});
        state.fade_start_time.store(now);
        state.intro_step = 0;
        state.flow_scale_step = 0;
        // Only the request this frame captured is ended: a press in between
        // wins, and its request is captured on the next frame.
        const FreezeMode captured = mode;
        state.transition([captured](FreezeMode m) {
            if (m != captured)
                return m;
            return m == FreezeMode::PreppingFlow ? FreezeMode::FadingIn : FreezeMode::HardFreeze;
        });
    }

    ModeFlags flags;
    // Read again, so a press made during the capture already shows in this frame's flags.
    flags.mode = state.current_mode.load();
    flags.is_fading_out = flags.mode == FreezeMode::FadingOut;
    flags.is_live = flags.mode == FreezeMode::Live;
    const double fs = state.fade_start_time.load();
    flags.fade_start = fs != 0.0 ? fs : now;
    // Started at 10.0, a fade-out at 10.1 gives 0.1 / 0.25 = 0.4.
    flags.p = flags.is_fading_out ? std::min(1.0, (now - flags.fade_start) / kFadeOutSeconds) : 0.0;
    flags.frozen = state.frozen.load();
    return flags;
}

} // namespace lumivane::render
