/*
 * Turns the adjust keys into calls on the placement operations or into flags in the render state.
 * The arrows and the space bar load the current render inputs at each press to choose what to do.
 * Registered handlers capture the controller itself, so it must outlive them, while operations may
 * still be filled in after registration.
 */
#include "media/adjust_controller.h"

#include "common/command_ids.h"

#include <string>

namespace lumivane::media {

namespace {
// Calling an empty std::function would throw std::bad_function_call, so an operation that is not
// set is skipped.
template <typename Fn, typename... Args> void call(const Fn& fn, Args... args) {
    if (fn)
        fn(args...);
}
} // namespace

// A press ends one mode: with hand_manip and overlay_adjust both true the result is EndHandGrab,
// and the overlay placement is left for a later press.
SpaceAction spacebar_action(bool hand_manip, bool bg_interactive, bool overlay_adjust) {
    if (hand_manip)
        return SpaceAction::EndHandGrab;
    if (bg_interactive)
        return SpaceAction::EndBackgroundPlacement;
    if (overlay_adjust)
        return SpaceAction::EndOverlayPlacement;
    return SpaceAction::PinArrow;
}

void AdjustController::arrow(int ux, int uy) {
    // For example, arrow(0, -1) calls nudge_pan(0, -15) in pan mode and nudge_items(0, -8)
    // otherwise.
    if (state_.inputs.zoom.load()->soft_pan_active)
        call(ops_.nudge_pan, ux * 15, uy * 15);
    else
        call(ops_.nudge_items, ux * 8, uy * 8);
}

void AdjustController::resize(int delta, bool stretch_horiz) {
    call(ops_.resize_items, delta, stretch_horiz);
}

void AdjustController::pin_arrow() {
    // A flag, not a count: two presses before it is consumed ask for one pin.
    state_.trigger_arrow_pin = true;
}

void AdjustController::clear_arrows() {
    state_.trigger_arrow_clear = true;
}

void AdjustController::on_spacebar() {
    // A single load supplies the three flags, so the choice rests on one set of modes.
    const auto modes = state_.inputs.modes.load();
    switch (spacebar_action(modes->obj_hand_manip_mode, modes->bg_interactive_mode,
                            modes->overlay_adjust_mode)) {
    case SpaceAction::EndHandGrab:
        // This mode is cleared here and the hook only shows it, so the grab ends even with an
        // empty hook. The two placements below end through their toggle operations instead.
        state_.inputs.modes.update([](auto& m) { m.obj_hand_manip_mode = false; });
        call(ops_.show_hand_grab_off);
        break;
    case SpaceAction::EndBackgroundPlacement:
        call(ops_.toggle_bg_interactive);
        break;
    case SpaceAction::EndOverlayPlacement:
        call(ops_.toggle_overlay_adjust);
        break;
    case SpaceAction::PinArrow:
        pin_arrow();
        break;
    }
}

void AdjustController::add_commands(common::CommandRegistry& registry) {
    namespace ids = lumivane::commands;
    auto add = [&](std::string_view id, std::function<void()> fn) {
        registry.add(std::string(id), std::move(fn));
    };
    add(ids::nudge_up, [this] { arrow(0, -1); });
    add(ids::nudge_down, [this] { arrow(0, 1); });
    add(ids::nudge_left, [this] { arrow(-1, 0); });
    add(ids::nudge_right, [this] { arrow(1, 0); });
    add(ids::grow_items, [this] { resize(8, false); });
    add(ids::shrink_items, [this] { resize(-8, false); });
    add(ids::narrow_items, [this] { resize(-8, true); });
    add(ids::widen_items, [this] { resize(8, true); });
    add(ids::global_reset_vid, [this] { call(ops_.global_reset_vid); });
    add(ids::exit_adjust_modes, [this] { call(ops_.exit_adjust_modes); });
    add(ids::pin_arrow, [this] { pin_arrow(); });
    add(ids::clear_arrows, [this] { clear_arrows(); });
    add(ids::on_spacebar, [this] { on_spacebar(); });
}

} // namespace lumivane::media
