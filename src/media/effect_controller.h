#pragma once

#include "common/commands.h"
#include "render/render_inputs.h"

#include <functional>
#include <string_view>

namespace lumivane::media {

// How the effect check boxes show a switch: every copy of the key's box is
// set to `on` without running its command. May be empty (no panel).
struct EffectView {
    std::function<void(std::string_view key, bool on)> show_switch;
};

// The effect switches (`filters`) and the mirror, as the check boxes switch
// them. Main thread only; the render thread reads both from the next frame.
class EffectController {
public:
    explicit EffectController(render::RenderInputs& inputs) : inputs_(inputs) {}
    void set_view(EffectView view) { view_ = std::move(view); }

    // Flips one switch (a missing key counts as off, so its first switch adds
    // it as on); the copies of the two blur boxes follow. Returns the new value.
    bool toggle_filter(std::string_view key);
    // Flips the output's left-right mirror. Returns the new value.
    bool toggle_mirror();

    // commands::toggle_mirror.
    void add_commands(common::CommandRegistry& registry);

private:
    render::RenderInputs& inputs_;
    EffectView view_;
};

} // namespace lumivane::media
