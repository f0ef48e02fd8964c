#pragma once

#include "render/freeze_state.h"

namespace lumivane::panel {
class Button;
}

namespace lumivane::shell {

// Looks of the FREEZE and FREEZE FLOW header buttons after a press that left
// the freeze state in `left`. Either button may be null (no panel yet).
void show_freeze_press(panel::Button* freeze, panel::Button* flow, render::FreezeMode left);
void show_flow_press(panel::Button* freeze, panel::Button* flow, render::FreezeMode left);

} // namespace lumivane::shell
