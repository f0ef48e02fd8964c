// Construction step: control panel build, timers and restores.
#include "shell/lumivane.h"

namespace lumivane::shell {

void Lumivane::complete_startup() {}

} // namespace lumivane::shell
