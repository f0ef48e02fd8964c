// Stages whose families are not built yet: each passes the frame on unchanged.
// A family that is built removes its entries here and defines them in its own file.
#include "render/stages.h"

namespace lumivane::render::stages {

Flow tracking_and_pan(Tick&, RenderContext&) {
    return Flow::Continue;
}
Flow hand_placement(Tick&, RenderContext&) {
    return Flow::Continue;
}
Flow gesture_effects(Tick&, RenderContext&) {
    return Flow::Continue;
}

} // namespace lumivane::render::stages
