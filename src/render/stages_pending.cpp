// Stages whose families are not built yet: each passes the frame on unchanged.
// A family that is built removes its entries here and defines them in its own file.
#include "render/stages.h"

namespace lumivane::render::stages {

Flow eye_colour_and_face_blur(Tick&, RenderContext&) {
    return Flow::Continue;
}
Flow face_mask(Tick&, RenderContext&) {
    return Flow::Continue;
}

} // namespace lumivane::render::stages
