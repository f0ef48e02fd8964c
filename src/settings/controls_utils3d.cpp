// The 3D tab's controls: the face mask and the scene object.
#include "settings/control_builder.h"

namespace lumivane::settings::declare {

namespace {

using C = Control;
using K = Kind;
using In = render::RenderInputs;

} // namespace

void utils3d_controls(std::vector<ControlDecl>& v) {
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
            // The scene object's rows: never saved, so every run starts them at
            // their defaults. Positions in scene units, angles in degrees.
            Builder(C::ObjScale, "Object Scale", K::Float, 1.0)
                .range(0.1, 10.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .label("Color & Scale:")
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.scale; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjAlpha, "Object Transparency", K::Float, 1.0)
                .range(0.0, 1.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .label("Object transparency:")
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.alpha; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjRotateSpeed, "Rotate Speed", K::Float, 0.0)
                .range(0.0, 0.7)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(2)
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.rotate_speed; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjX, "Object X", K::Float, 0.0)
                .range(-20.0, 20.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .label("X Axis")
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.position.x; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjY, "Object Y", K::Float, 0.0)
                .range(-20.0, 20.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .label("Y Axis")
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.position.y; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjZ, "Object Z", K::Float, -5.0)
                .range(-50.0, 10.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .label("Z Axis")
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.position.z; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjPitch, "Object Pitch", K::Float, 0.0)
                .range(-180.0, 180.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .label("Pitch")
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.rotation.x; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjYaw, "Object Yaw", K::Float, 0.0)
                .range(-180.0, 180.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .label("Yaw")
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.rotation.y; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjRoll, "Object Roll", K::Float, 0.0)
                .range(-180.0, 180.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .label("Roll")
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.rotation.z; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjLightX, "Light X", K::Float, 10.0)
                .range(-50.0, 50.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.light.x; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjLightY, "Light Y", K::Float, 10.0)
                .range(-50.0, 50.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.light.y; }),
                    SaveValue::Stored)
                .starts_at_program(),
            Builder(C::ObjLightZ, "Light Z", K::Float, 10.0)
                .range(-50.0, 50.0)
                .save(OnSave::NotSaved)
                .apply(OnApply::No)
                .shown(Tab::Utils3d)
                .widget(Widget::Slider)
                .decimals(1)
                .to(number(
                        &In::scene_object, [](auto& s) -> auto& { return s.light.z; }),
                    SaveValue::Stored)
                .starts_at_program(),
        });
}

} // namespace lumivane::settings::declare
