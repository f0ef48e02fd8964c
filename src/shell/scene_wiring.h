#pragma once

#include "settings/controls.h"

// The 3D objects in the main window: the requests' controller, the 3D tab's
// host and their dialogs.
namespace lumivane::shell {

class Lumivane;

// Makes the controller and the tab's host and wires them; before the panel.
void wire_scene_objects(Lumivane& w);

// Shows a 3D control's new value on the tab (the culling switch, after a
// profile load); the value itself reached its render input through its target.
void show_3d_control(Lumivane& w, settings::Control id, const settings::Json& v);

} // namespace lumivane::shell
