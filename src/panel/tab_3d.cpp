#include "panel/control_panel.h"

namespace lumivane::panel {

void ControlPanel::build_3d_tab() {}

} // namespace lumivane::panel
