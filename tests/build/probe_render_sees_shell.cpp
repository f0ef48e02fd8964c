// Compiled with what the render library sees; must not find the shell's headers.
#include "render/gl_context.h"
#include "shell/lumivane.h"
