#pragma once

#include "common/commands.h"
#include "render/render_state.h"

#include <functional>

namespace lumivane::media {

enum class SpaceAction { EndHandGrab, EndBackgroundPlacement, EndOverlayPlacement, PinArrow };
// First rule that applies: hand grab, then background placement, then overlay placement.
SpaceAction spacebar_action(bool hand_manip, bool bg_interactive, bool overlay_adjust);

// Operations of the placement features (background, logo, overlay, video, the
// 3D object's hand grab). An empty one does nothing.
struct AdjustOps {
    std::function<void(int dx, int dy)> nudge_items;
    std::function<void(int dx, int dy)> nudge_pan;
    std::function<void(int delta, bool stretch_horiz)> resize_items;
    std::function<void()> global_reset_vid;
    std::function<void()> exit_adjust_modes;
    std::function<void()> toggle_bg_interactive;
    std::function<void()> toggle_overlay_adjust;
    std::function<void()> show_hand_grab_off;
};

// The adjust keys: they move, resize and end the placement of the item being
// adjusted, pan the soft zoom, and pin or clear the pointer arrows, by the
// adjust modes of the render inputs. Main thread only.
class AdjustController {
public:
    explicit AdjustController(render::RenderState& state) : state_(state) {}

    void set_ops(AdjustOps ops) { ops_ = std::move(ops); }
    // Each feature fills in its own operations.
    AdjustOps& ops() { return ops_; }

    // The item moves by 8 px a step, or the soft-zoom centre by 15 px while
    // its pan mode is on. (ux, uy) is the arrow's direction.
    void arrow(int ux, int uy);
    void resize(int delta, bool stretch_horiz);
    // Raised here, consumed by the pointer effect on the render thread.
    void pin_arrow();
    void clear_arrows();
    // Space ends the hand grab, the background or the overlay placement, in
    // that order, or else pins an arrow.
    void on_spacebar();

    // commands::nudge_up to commands::on_spacebar.
    void add_commands(common::CommandRegistry& registry);

private:
    render::RenderState& state_;
    AdjustOps ops_;
};

} // namespace lumivane::media
