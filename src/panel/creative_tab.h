#pragma once

#include "panel/widgets.h"

// The look of the creative tab's mesh freeze button.
namespace lumivane::panel {

// "Frozen" on cyan while the mesh is frozen, "Freeze" on blue otherwise.
void show_mesh_freeze_look(Button* button, bool frozen);

} // namespace lumivane::panel
