#pragma once

#include "settings/controls.h"

// The 3D objects in the main window: the requests' controller, the 3D tab's
// host and their dialogs.
namespace lumivane::shell {

class Lumivane;

// Makes the controller and the tab's host and wires them; before the panel.
void wire_scene_objects(Lumivane& w);

// The tracking's hand-grab result, on the main thread: the object's position
// and rotation as the hand left them (beyond the rows' ranges too), and the
// rows' knobs moved without their callbacks (the read-outs keep their text).
void move_object_by_hand(Lumivane& w, double x, double y, double pitch, double yaw, double roll);

// Shows a 3D control's new value on the tab (the culling switch, after a
// profile load); the value itself reached its render input through its target.
void show_3d_control(Lumivane& w, settings::Control id, const settings::Json& v);

} // namespace lumivane::shell
