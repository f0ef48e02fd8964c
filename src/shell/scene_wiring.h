#pragma once

#include "settings/controls.h"

// The 3D objects in the main window: the requests' controller, the 3D tab's
// host, their dialogs and the saved 3D controls.
namespace lumivane::shell {

class Lumivane;

// Makes the controller and the tab's host and wires them; before the panel.
void wire_scene_objects(Lumivane& w);

// The mask colour, backface culling and object colour, set from a settings
// document and read back for the save.
void feed_3d(Lumivane& w, settings::Control id, const settings::Json& v);
settings::Json get_3d(const Lumivane& w, settings::Control id);

} // namespace lumivane::shell
