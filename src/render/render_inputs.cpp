#include "render/render_inputs.h"

namespace lumivane::render {

Lut8 identity_lut() {
    Lut8 lut{};
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<std::uint8_t>(i);
    return lut;
}

void RenderInputs::take(TickInputs& t) const {
    // The generation is read before the groups: a publish that lands in
    // between is seen now or, at the latest, by the next tick.
    const std::uint64_t g = generation_.load();
    if (g == t.generation)
        return;
    t.generation = g;
    t.sizes = sizes.load();
    t.colour = colour.load();
    t.zoom = zoom.load();
    t.background = background.load();
    t.composition = composition.load();
    t.custom_filters = custom_filters.load();
    t.subject = subject.load();
    t.finishing = finishing.load();
    t.outputs = outputs.load();
    t.modes = modes.load();
    t.filters = filters.load();
    t.eye_colour = eye_colour.load();
    t.face_blur = face_blur.load();
    t.mesh_edges = mesh_edges.load();
    t.subject_edges = subject_edges.load();
    t.logo = logo.load();
    t.overlay = overlay.load();
    t.custom_gif = custom_gif.load();
    t.sprites = sprites.load();
    t.video = video.load();
    t.scene_object = scene_object.load();
    t.face_mask = face_mask.load();
    t.tracking = tracking.load();
}

} // namespace lumivane::render
