// Construction step: GPU probe and the matting session.
#include "shell/lumivane.h"

namespace lumivane::shell {

bool Lumivane::init_matting_session() { return true; }

} // namespace lumivane::shell
