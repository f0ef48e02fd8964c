/*
 * Binds the adjust command ids to the callbacks of an AdjustOps. Small factories build the
 * handlers by family (nudges, resizes, plain calls), and each handler receives the operations as
 * an argument when its command runs. Whether an operation is empty is therefore tested at that
 * moment, not at registration.
 */
#include "media/adjust_commands.h"

#include "common/command_ids.h"

#include <memory>
#include <string>

namespace lumivane::media {

void add_adjust_commands(common::CommandRegistry& registry, AdjustOps ops_in) {
    namespace ids = lumivane::commands;
    // One immutable copy shared by the handlers, which keep it alive, so the caller's object need
    // not outlive this call.
    const auto ops = std::make_shared<const AdjustOps>(std::move(ops_in));
    auto add = [&](std::string_view id, std::function<void(const AdjustOps&)> fn) {
        registry.add(std::string(id), [ops, fn = std::move(fn)] { fn(*ops); });
    };
    auto arrow = [](int ux, int uy) {
        return [ux, uy](const AdjustOps& o) {
            // An empty soft_pan_active counts as pan mode off. While the mode is on, an empty
            // nudge_pan means nothing happens: the item is not moved instead.
            if (o.soft_pan_active && o.soft_pan_active()) {
                if (o.nudge_pan)
                    o.nudge_pan(ux * 15, uy * 15);
            } else if (o.nudge_items) {
                o.nudge_items(ux * 8, uy * 8);
            }
        };
    };
    auto resize = [](int delta, bool stretch_horiz) {
        return [delta, stretch_horiz](const AdjustOps& o) {
            if (o.resize_items)
                o.resize_items(delta, stretch_horiz);
        };
    };
    // Takes a member pointer, so the operation is looked up in the shared copy at run time.
    auto call = [](std::function<void()> AdjustOps::*member) {
        return [member](const AdjustOps& o) {
            if (o.*member)
                (o.*member)();
        };
    };
    add(ids::nudge_up, arrow(0, -1));
    add(ids::nudge_down, arrow(0, 1));
    add(ids::nudge_left, arrow(-1, 0));
    add(ids::nudge_right, arrow(1, 0));
    add(ids::grow_items, resize(8, false));
    add(ids::shrink_items, resize(-8, false));
    add(ids::narrow_items, resize(-8, true));
    add(ids::widen_items, resize(8, true));
    add(ids::global_reset_vid, call(&AdjustOps::global_reset_vid));
    add(ids::exit_adjust_modes, call(&AdjustOps::exit_adjust_modes));
    add(ids::pin_arrow, call(&AdjustOps::raise_arrow_pin));
    add(ids::clear_arrows, call(&AdjustOps::raise_arrow_clear));
    add(ids::on_spacebar, call(&AdjustOps::on_spacebar));
}

} // namespace lumivane::media
