// Construction step: keyboard shortcuts of the main window.
#include "shell/lumivane.h"

namespace lumivane::shell {

void Lumivane::bind_shortcuts() {}

} // namespace lumivane::shell
