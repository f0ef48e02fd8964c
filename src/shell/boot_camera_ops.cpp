// What the panel asks of the camera object's matting.
#include "shell/lumivane.h"

#include "capture/threaded_camera.h"

namespace lumivane::shell {

void Lumivane::set_matting_size(int ai_w, int ai_h) {
    matting.ai_w = ai_w;
    matting.ai_h = ai_h;
    if (vs) {
        vs->ai_w = ai_w;
        vs->ai_h = ai_h;
    }
}

void Lumivane::set_matting_paused(bool paused) {
    if (vs)
        vs->is_paused = paused;
}

} // namespace lumivane::shell
