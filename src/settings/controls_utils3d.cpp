// The 3D tab's controls: the face mask and the scene object.
#include "settings/control_builder.h"

namespace lumivane::settings::declare {

namespace {

using C = Control;
using K = Kind;
using In = render::RenderInputs;

// A slider of the scene object that only its row writes; never saved, so
// every run starts it at its default.
template <typename Acc>
Builder object_row(Control id, const char* key, double fallback, double lo, double hi, Acc field,
                   int decimals = 1) {
    // Takes what differs from row to row; the chain below fixes the rest. The accessor is a
    // template parameter because each lambda passed in has a type of its own. It is given the
    // scene object and returns a reference to one number in it, as the ObjPitch row does with
    // rotation.x. The "-> auto&" on those lambdas matters: plain auto would return a copy,
    // detached from the scene object.
    Builder b(id, key, K::Float, fallback);
    // The chain's result is dropped, so this relies on the calls changing b itself. The decimals
    // stay at 1 unless a row passes another count: the rotate speed passes 2, since between 0.0
    // and 0.7 one decimal tells apart only eight values, where two give 71.
    b.range(lo, hi)
        .save(OnSave::NotSaved)
        .apply(OnApply::No)
        .shown(Tab::Utils3d)
        .widget(Widget::Slider)
        .decimals(decimals)
        .to(number(&In::scene_object, field), SaveValue::Stored)
        .starts_at_program();
    // Returned by value so that a row can carry on the chain: ObjScale adds its label to the
    // returned Builder, while the rotate speed and the light rows add nothing and stand as set
    // here.
    return b;
}

} // namespace

// Appends to v and leaves the declarations already in it untouched and in front. It doesn't look
// for earlier entries, so a second call on the same vector would add the same ids and keys again.
void utils3d_controls(std::vector<ControlDecl>& v) {
    // Each Builder converts to a ControlDecl in the braced list, and insert copies that list in as
    // written, so the order here is the order in v. ObjectColor is built directly and not through
    // object_row, so it doesn't get the NotSaved, OnApply::No and starts_at_program settings of
    // the rows further down. A new row needs a default inside its range, as ObjZ has with -5.0 in
    // -50.0 to 10.0, and an accessor that fits its member pointer: mask fields go with
    // &In::face_mask, object fields with &In::scene_object.
    v.insert(
        v.end(),
        {
            Builder(C::FaceMaskColor, "Face_Mask_Color", K::Colour, Json::array({0.12, 0.4, 0.55}))
                .range(0, 1)
                .shown(Tab::Utils3d)
                .to(fractions(
                    &In::face_mask, [](auto& m) -> auto& { return m.face_mask_color; })),
            Builder(C::FaceMaskCull, "Face_Mask_Cull", K::Flag, true)
                .shown(Tab::Utils3d)
                .row_writes_number()
                .to(then(flag(
                             &In::face_mask, [](auto& m) -> auto& { return m.face_mask_cull; }),
                         Setter::Scene3d)),
            Builder(C::ObjectColor, "Object_Color", K::Colour, Json::array({0.169, 0.522, 0.686}))
                .range(0, 1)
                .shown(Tab::Utils3d)
                .to(fractions(
                    &In::scene_object, [](auto& s) -> auto& { return s.obj_color; })),
            // 3D tab: the face mask's rows. Dragging the offset right brings the
            // mask nearer.
            Builder(C::FaceMaskOffsetZ, "Face_Mask_Offset_Z", K::Float, 0.0)
                .range(-10.0, 10.0)
                .slider(Tab::Utils3d, 1, Widget::Reversed)
                .label("Offset-Z:")
                .to(number(
                        &In::face_mask, [](auto& m) -> auto& { return m.face_mask_offset_z; }),
                    SaveValue::Stored),
            Builder(C::FaceMaskOffsetFace, "Face_Mask_Offset_Face", K::Float, 0.0)
                .range(-24.0, 24.0)
                .slider(Tab::Utils3d, 1)
                .label("Offset-Face:")
                .to(number(
                        &In::face_mask, [](auto& m) -> auto& { return m.face_mask_offset_face; }),
                    SaveValue::Stored),
            Builder(C::FaceMaskScale, "Face_Mask_Scale", K::Float, 1.0)
                .range(0.2, 10.0)
                .slider(Tab::Utils3d, 2)
                .label("Mask Scale:")
                .to(number(
                        &In::face_mask, [](auto& m) -> auto& { return m.face_mask_scale; }),
                    SaveValue::Stored),
            Builder(C::FaceMaskAlpha, "Face_Mask_Alpha", K::Float, 1.0)
                .range(0.1, 1.0)
                .slider(Tab::Utils3d, 2)
                .label("Mask Transparency:")
                .to(number(
                        &In::face_mask, [](auto& m) -> auto& { return m.face_mask_alpha; }),
                    SaveValue::Stored),
            // The scene object's rows: positions in scene units, angles in degrees.
            object_row(
                C::ObjScale, "Object Scale", 1.0, 0.1, 10.0,
                [](auto& s) -> auto& { return s.scale; })
                .label("Color & Scale:"),
            object_row(
                C::ObjAlpha, "Object Transparency", 1.0, 0.0, 1.0,
                [](auto& s) -> auto& { return s.alpha; })
                .label("Object transparency:"),
            object_row(
                C::ObjRotateSpeed, "Rotate Speed", 0.0, 0.0, 0.7,
                [](auto& s) -> auto& { return s.rotate_speed; }, 2),
            object_row(
                C::ObjX, "Object X", 0.0, -20.0, 20.0,
                [](auto& s) -> auto& { return s.position.x; })
                .label("X Axis"),
            object_row(
                C::ObjY, "Object Y", 0.0, -20.0, 20.0,
                [](auto& s) -> auto& { return s.position.y; })
                .label("Y Axis"),
            object_row(
                C::ObjZ, "Object Z", -5.0, -50.0, 10.0,
                [](auto& s) -> auto& { return s.position.z; })
                .label("Z Axis"),
            object_row(
                C::ObjPitch, "Object Pitch", 0.0, -180.0, 180.0,
                [](auto& s) -> auto& { return s.rotation.x; })
                .label("Pitch"),
            object_row(
                C::ObjYaw, "Object Yaw", 0.0, -180.0, 180.0,
                [](auto& s) -> auto& { return s.rotation.y; })
                .label("Yaw"),
            object_row(
                C::ObjRoll, "Object Roll", 0.0, -180.0, 180.0,
                [](auto& s) -> auto& { return s.rotation.z; })
                .label("Roll"),
            object_row(
                C::ObjLightX, "Light X", 10.0, -50.0, 50.0,
                [](auto& s) -> auto& { return s.light.x; }),
            object_row(
                C::ObjLightY, "Light Y", 10.0, -50.0, 50.0,
                [](auto& s) -> auto& { return s.light.y; }),
            object_row(
                C::ObjLightZ, "Light Z", 10.0, -50.0, 50.0,
                [](auto& s) -> auto& { return s.light.z; }),
        });
}

} // namespace lumivane::settings::declare
