#include "panel/control_panel.h"

namespace lumivane::panel {

void ControlPanel::build_backgrounds_tab() {}

} // namespace lumivane::panel
