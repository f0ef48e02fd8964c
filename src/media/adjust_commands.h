#pragma once

#include "common/commands.h"

#include <functional>

namespace lumivane::media {

// What the adjust commands act on: the placement of the item being adjusted
// (background, logo, overlay), the soft-zoom pan and the pointer arrows.
struct AdjustOps {
    std::function<void(int dx, int dy)> nudge_items;
    std::function<void(int dx, int dy)> nudge_pan;
    std::function<bool()> soft_pan_active;
    std::function<void(int delta, bool stretch_horiz)> resize_items;
    std::function<void()> global_reset_vid;
    std::function<void()> exit_adjust_modes;
    std::function<void()> raise_arrow_pin;
    std::function<void()> raise_arrow_clear;
    std::function<void()> on_spacebar;
};

// Registers the adjust commands (commands::nudge_up to commands::on_spacebar).
// The nudges move the item by 8 px, or the soft-zoom centre by 15 px while its
// pan mode is on; grow and shrink resize by 8 px, narrow and widen stretch.
// An operation left empty makes its command do nothing.
void add_adjust_commands(common::CommandRegistry& registry, AdjustOps ops);

} // namespace lumivane::media
