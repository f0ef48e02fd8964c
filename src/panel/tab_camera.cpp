#include "panel/control_panel.h"

namespace lumivane::panel {

void ControlPanel::build_camera_tab_upper() {}
void ControlPanel::build_camera_tab_lower() {}

} // namespace lumivane::panel
