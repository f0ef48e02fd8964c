#include "panel/control_panel.h"

namespace lumivane::panel {

void ControlPanel::build_interact_tab_upper() {}
void ControlPanel::build_chunk_3_tabs() {}

} // namespace lumivane::panel
