#pragma once

#include "render/render_context.h"

class QWidget;

namespace lumivane::panel {
class ControlPanel;
}

// The render thread's held-key services: the X key state, and the focus as
// the main thread sees it (kept current on focus changes, read without the
// toolkit from the render thread).
namespace lumivane::shell {

// `panel` is asked for on the main thread each time the keys need it (it may
// not exist yet). `context` (the main window) outlives the posted work.
void wire_held_keys(render::Services& s, QWidget* context,
                    std::function<panel::ControlPanel*()> panel);

// The zoom slider shows 1.0 without running its callback.
void show_zoom_reset(panel::ControlPanel* panel);

} // namespace lumivane::shell
