#include "shell/control_feeds.h"

#include "effects/posterize.h"
#include "settings/control_targets.h"
#include "settings/effect_names.h"
#include "shell/creative_bridge.h"
#include "shell/lumivane.h"
#include "shell/scene_wiring.h"

#include <QScreen>

#include <cmath>
#include <optional>
#include <vector>

namespace lumivane::shell {

using settings::Control;
using settings::Json;
using settings::Setter;

namespace {

// "WxH+X+Y" in device pixels, as the panel restores it.
std::string window_geometry(const Lumivane& w) {
    double scale = 1.0;
    if (QScreen* s = w.screen())
        scale = s->devicePixelRatio();
    const QPoint pos = w.pos();
    return std::to_string(std::lround(w.width() * scale)) + "x" +
           std::to_string(std::lround(w.height() * scale)) + "+" +
           std::to_string(std::lround(pos.x() * scale)) + "+" +
           std::to_string(std::lround(pos.y() * scale));
}

// The table of a posterize colour count, as the render thread looks it up.
std::shared_ptr<const cv::Mat> posterize_lut(const Json& v) {
    const effects::PosterizeTable t =
        effects::posterize_table(effects::posterize_count(settings::number_of(v)));
    cv::Mat m(1, 256, CV_8UC1);
    std::copy(t.begin(), t.end(), m.ptr<std::uint8_t>(0));
    return std::make_shared<const cv::Mat>(std::move(m));
}

int preset_index(Control id) {
    return static_cast<int>(id) - static_cast<int>(Control::QtPreset0);
}

// The code of a named setter, after the control's render input (if any) took
// the value.
void run_setter(Lumivane& w, settings::InputBatch& batch, Control id, const Json& v) {
    using settings::flag_of;
    using settings::text_of;
    switch (settings::decl(id).target.setter) {
    case Setter::None:
    case Setter::Filters:
    case Setter::CamIndex:
    case Setter::CamName:
    case Setter::WindowGeometry:
    case Setter::CustomFilterDefaultOn:
    case Setter::VideoGeometry: // the window reads it when it is made
    case Setter::LiveText:
        break;
    case Setter::InterrogationResults:
        w.interrogation_results = v.is_object() ? v : Json::object();
        break;
    case Setter::VideoFlip:
        w.apply_video_flip(flag_of(v));
        break;
    case Setter::Scene3d:
        show_3d_control(w, id, v);
        break;
    case Setter::QtPreset:
        // A profile load replaces the list: every key it names.
        w.live_text.set_preset(preset_index(id), text_of(v));
        break;
    case Setter::BgPath:
        w.background.custom_bg_path = text_of(v);
        // The background cache key reads it.
        batch.change<render::inputs::Background>(
            &render::RenderInputs::background,
            [path = w.background.custom_bg_path](auto& b) { b.custom_bg_path = path; });
        break;
    case Setter::LogoPath:
        w.logo.custom_logo_path = text_of(v);
        break;
    case Setter::OverlayPath:
        w.overlay.custom_overlay_path = text_of(v);
        break;
    case Setter::Posterize:
        if (id == Control::PaletteSubjColors)
            batch.change<render::inputs::SubjectGrade>(
                &render::RenderInputs::subject,
                [lut = posterize_lut(v)](auto& s) { s.palette_subj_lut = lut; });
        else
            batch.change<render::inputs::Background>(
                &render::RenderInputs::background,
                [lut = posterize_lut(v)](auto& b) { b.palette_lut = lut; });
        break;
    case Setter::CreativeView:
        show_creative_control(
            w, id, id == Control::EdgeColorHex ? Json(settings::edge_colour_of(v).hex) : v);
        break;
    }
}

// The program's value held outside the render inputs; nullopt: the target's
// field answers.
std::optional<Json> setter_value(const Lumivane& w, Control id) {
    const settings::HeldForms& f = w.held_forms;
    const render::RenderInputs& in = w.inputs;
    switch (settings::decl(id).target.setter) {
    case Setter::InterrogationResults:
        return w.interrogation_results;
    case Setter::Filters: {
        Json filters = Json::object();
        for (const auto& [name, on] : settings::effect_items(*in.filters.load()))
            filters[name] = on;
        return filters;
    }
    case Setter::CamIndex:
        return Json(w.current_cam_index.load());
    case Setter::CamName:
        return Json(w.current_cam_name.value_or(""));
    case Setter::WindowGeometry:
        return Json(window_geometry(w));
    case Setter::CustomFilterDefaultOn:
        // Kept as stored until the switch exists.
        if (!w.panel || !w.panel->interact.default_on_switch)
            return Json(nullptr);
        return f.flag(id, w.panel->interact.default_on_switch->get() != 0);
    // The stored values pass through until a live text control exists (the
    // quick text window opened, or a profile set the presets).
    case Setter::LiveText:
        if (!w.live_text.has_controls())
            return Json(nullptr);
        return std::nullopt;
    case Setter::QtPreset: {
        const auto& presets = w.live_text.presets();
        if (!presets)
            return Json(nullptr);
        return Json((*presets)[static_cast<std::size_t>(preset_index(id))]);
    }
    case Setter::BgPath:
        return Json(w.background.custom_bg_path);
    case Setter::LogoPath:
        return Json(w.logo.custom_logo_path);
    case Setter::OverlayPath:
        return Json(w.overlay.custom_overlay_path);
    case Setter::VideoGeometry: {
        // The shown window's place; else the stored text is kept.
        const std::string g = w.video_window_geometry();
        return g.empty() ? Json(nullptr) : Json(g);
    }
    case Setter::None:
    case Setter::VideoFlip:
    case Setter::Scene3d:
    case Setter::CreativeView:
        break;
    case Setter::Posterize:
        // The table holds no count to give back: the row's knob is the value.
        return Json(nullptr);
    }
    return std::nullopt;
}

void drive(Lumivane& w, settings::InputBatch& batch, Control id, const Json& v) {
    const settings::Target& t = settings::decl(id).target;
    if (t.write)
        t.write(batch, v);
    // The cameras read the tuning whole, so each value replaces it at once.
    if (t.tuning && w.matting_tuning)
        w.matting_tuning->update([&](capture::MattingTuning& m) { t.tuning->write(m, v); });
    run_setter(w, batch, id, v);
}

void feed(Lumivane& w, settings::InputBatch& batch, Control id, const Json& v) {
    w.held_forms.note(id, v);
    drive(w, batch, id, v);
}

} // namespace

void set_control(Lumivane& w, Control id, const Json& v) {
    settings::InputBatch batch(w.inputs);
    feed(w, batch, id, v);
    batch.publish();
}

void apply_control(Lumivane& w, Control id, const Json& v) {
    settings::InputBatch batch(w.inputs);
    drive(w, batch, id, v);
    batch.publish();
}

void set_controls(Lumivane& w, const settings::ControlReader& r,
                  std::initializer_list<Control> ids) {
    settings::InputBatch batch(w.inputs);
    for (Control id : ids)
        feed(w, batch, id, r.value(id));
    batch.publish();
}

void set_controls(Lumivane& w, const std::vector<std::pair<Control, Json>>& values) {
    settings::InputBatch batch(w.inputs);
    for (const auto& [id, v] : values)
        feed(w, batch, id, v);
    batch.publish();
}

void start_at_defaults(Lumivane& w, std::initializer_list<Control> ids) {
    settings::InputBatch batch(w.inputs);
    for (Control id : ids)
        drive(w, batch, id, settings::decl(id).fallback);
    batch.publish();
}

Json get_control(const Lumivane& w, Control id) {
    if (std::optional<Json> v = setter_value(w, id))
        return *v;
    const settings::Target& t = settings::decl(id).target;
    if (t.read)
        return t.read(w.inputs, w.held_forms, id);
    if (t.tuning && w.matting_tuning)
        if (const auto tuned = w.matting_tuning->load())
            return t.tuning->read(*tuned, w.held_forms, id);
    return nullptr;
}

} // namespace lumivane::shell
