#include "panel/control_panel.h"

namespace lumivane::panel {

void ControlPanel::build_creative_tab() {}

} // namespace lumivane::panel
