#include "media/composition_controller.h"

#include "common/command_ids.h"

#include <string>

namespace lumivane::media {

using render::FreezeMode;

namespace {
void show(const std::function<void(bool)>& hook, bool on) {
    if (hook)
        hook(on);
}
} // namespace

CompositionController::CompositionController(render::RenderState& state, common::Clock& clock)
    : state_(state), clock_(clock) {}

FreezeMode CompositionController::toggle_freeze() {
    const FreezeMode left = state_.freeze.press_freeze();
    if (left == FreezeMode::HardFreeze) {
        show(view_.show_freeze, false);
    } else {
        show(view_.show_freeze, true);
        show(view_.show_flow, false);
    }
    return left;
}

FreezeMode CompositionController::toggle_flow() {
    const FreezeMode left = state_.freeze.press_flow(clock_.now());
    if (left == FreezeMode::FadingIn) {
        show(view_.show_flow, false);
    } else if (left == FreezeMode::Live || left == FreezeMode::HardFreeze) {
        show(view_.show_flow, true);
        show(view_.show_freeze, false);
    }
    return left;
}

void CompositionController::trigger_snapshot() {
    if (state_.is_snapped) {
        state_.is_snapped = false;
        state_.backimage.reset();
        show(view_.show_snap, false);
        return;
    }
    state_.is_snapped = true;
    // The start time first: the render thread reads it once it sees the mode.
    state_.snapshot_start_time = clock_.now();
    state_.snapshot_mode = true;
    show(view_.show_snap, true);
}

void CompositionController::toggle_hold() {
    bool on = false;
    state_.inputs.composition.update([&on](render::inputs::Composition& c) {
        c.hold_background = !c.hold_background;
        on = c.hold_background;
    });
    show(view_.show_hold, on);
    if (on && !state_.backimage.load() && view_.notice_no_background)
        view_.notice_no_background();
}

void CompositionController::add_commands(common::CommandRegistry& registry) {
    namespace ids = lumivane::commands;
    registry.add(std::string(ids::toggle_freeze), [this] { toggle_freeze(); });
    registry.add(std::string(ids::toggle_flow), [this] { toggle_flow(); });
    registry.add(std::string(ids::trigger_snapshot), [this] { trigger_snapshot(); });
    registry.add(std::string(ids::toggle_hold), [this] { toggle_hold(); });
}

} // namespace lumivane::media
