#include "shell/control_feeds.h"

#include "shell/lumivane.h"

#include <QScreen>

#include <cmath>

namespace lumivane::shell {

using settings::Control;
using settings::Feed;
using settings::Json;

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

// Whole pixels; the declared range keeps the value inside an int.
int pixels(const Json& v) {
    return static_cast<int>(std::trunc(settings::number_of(v)));
}

} // namespace

void set_control(Lumivane& w, Control id, const Json& v) {
    using settings::bgr_of;
    using settings::flag_of;
    using settings::number_of;
    using settings::text_of;
    w.held_forms.note(id, v);
    render::RenderInputs& in = w.inputs;
    switch (settings::decl(id).feeds) {
    case Feed::None:
    case Feed::Filters:  // the start-up rule and the apply merge their own way
    case Feed::CamIndex: // the start-up camera choice reads the stored index
    case Feed::CamName:
    case Feed::WindowGeometry:
    case Feed::FaceMaskActive:
        break;
    case Feed::InterrogationResults:
        w.interrogation_results = v.is_object() ? v : Json::object();
        break;
    case Feed::Mirror:
        in.finishing.update([&](auto& f) { f.is_mirrored = flag_of(v); });
        break;
    case Feed::HistLog:
        in.finishing.update([&](auto& f) { f.hist_log_mode = flag_of(v); });
        break;
    case Feed::BrbTextColor:
        in.finishing.update([&](auto& f) { f.brb_text_color_bgr = bgr_of(v); });
        break;
    case Feed::BrbTextSize:
        in.finishing.update([&](auto& f) { f.brb_text_size = number_of(v); });
        break;
    case Feed::BgPath:
        w.background.custom_bg_path = text_of(v);
        // The background cache key reads it.
        in.background.update([&](auto& b) { b.custom_bg_path = w.background.custom_bg_path; });
        break;
    case Feed::BgActive:
        in.background.update([&](auto& b) { b.custom_bg_active = flag_of(v); });
        break;
    case Feed::BgPanX:
        in.background.update([&](auto& b) { b.bg_pan.x = pixels(v); });
        break;
    case Feed::BgPanY:
        in.background.update([&](auto& b) { b.bg_pan.y = pixels(v); });
        break;
    case Feed::BgScaleX:
        in.background.update([&](auto& b) { b.bg_scale.x = number_of(v); });
        break;
    case Feed::BgScaleY:
        in.background.update([&](auto& b) { b.bg_scale.y = number_of(v); });
        break;
    case Feed::BgFlipH:
        in.background.update([&](auto& b) { b.bg_flip_h = flag_of(v); });
        break;
    case Feed::LogoPath:
        w.logo.custom_logo_path = text_of(v);
        break;
    case Feed::LogoActive:
        in.logo.update([&](auto& l) { l.custom_logo_active = flag_of(v); });
        break;
    case Feed::LogoX:
        in.logo.update([&](auto& l) { l.logo_pos.x = number_of(v); });
        break;
    case Feed::LogoY:
        in.logo.update([&](auto& l) { l.logo_pos.y = number_of(v); });
        break;
    case Feed::LogoW:
        in.logo.update([&](auto& l) { l.logo_current_w = number_of(v); });
        break;
    case Feed::LogoH:
        in.logo.update([&](auto& l) { l.logo_current_h = number_of(v); });
        break;
    case Feed::OverlayPath:
        w.overlay.custom_overlay_path = text_of(v);
        break;
    case Feed::OverlayActive:
        in.overlay.update([&](auto& o) { o.overlay_active = flag_of(v); });
        break;
    case Feed::OverlayX:
        in.overlay.update([&](auto& o) { o.overlay_pos.x = number_of(v); });
        break;
    case Feed::OverlayY:
        in.overlay.update([&](auto& o) { o.overlay_pos.y = number_of(v); });
        break;
    case Feed::OverlayW:
        in.overlay.update([&](auto& o) { o.overlay_w = number_of(v); });
        break;
    case Feed::OverlayH:
        in.overlay.update([&](auto& o) { o.overlay_h = number_of(v); });
        break;
    case Feed::EyeColour:
        in.eye_colour.update([&](auto& e) { e.eye_color_bgr = bgr_of(v); });
        break;
    case Feed::EyeAlpha:
        in.eye_colour.update([&](auto& e) { e.eye_color_alpha = number_of(v); });
        break;
    case Feed::SoftZoom:
        in.zoom.update([&](auto& z) { z.soft_zoom_val = number_of(v); });
        break;
    case Feed::LogoAlpha:
        in.logo.update([&](auto& l) { l.custom_logo_alpha = number_of(v); });
        break;
    case Feed::OverlayAlpha:
        in.overlay.update([&](auto& o) { o.custom_overlay_alpha = number_of(v); });
        break;
    case Feed::HistZoom:
        in.finishing.update([&](auto& f) { f.hist_zoom_val = number_of(v); });
        break;
    case Feed::MeshEdgeMin:
        in.mesh_edges.update([&](auto& m) { m.edge_min = number_of(v); });
        break;
    case Feed::MeshEdgeMax:
        in.mesh_edges.update([&](auto& m) { m.edge_max = number_of(v); });
        break;
    }
}

void set_controls(Lumivane& w, const settings::ControlReader& r,
                  std::initializer_list<Control> ids) {
    for (Control id : ids)
        set_control(w, id, r.value(id));
}

Json get_control(const Lumivane& w, Control id) {
    const settings::HeldForms& f = w.held_forms;
    const render::RenderInputs& in = w.inputs;
    switch (settings::decl(id).feeds) {
    case Feed::InterrogationResults:
        return w.interrogation_results;
    case Feed::Filters: {
        Json filters = Json::object();
        for (const auto& [name, on] : in.filters.load()->items)
            filters[name] = on;
        return filters;
    }
    case Feed::Mirror:
        return f.flag(id, in.finishing.load()->is_mirrored);
    case Feed::CamIndex:
        return w.current_cam_index.load();
    case Feed::CamName:
        return w.current_cam_name.value_or("");
    case Feed::HistLog:
        return f.flag(id, in.finishing.load()->hist_log_mode);
    case Feed::WindowGeometry:
        return window_geometry(w);
    case Feed::FaceMaskActive:
        return f.flag(id, in.outputs.load()->face_mask_active);
    case Feed::BrbTextColor:
        return in.finishing.load()->brb_text_color_bgr;
    case Feed::BrbTextSize:
        return f.number(id, in.finishing.load()->brb_text_size);
    case Feed::BgPath:
        return w.background.custom_bg_path;
    case Feed::BgActive:
        return f.flag(id, in.background.load()->custom_bg_active);
    case Feed::BgPanX:
        return f.number(id, in.background.load()->bg_pan.x);
    case Feed::BgPanY:
        return f.number(id, in.background.load()->bg_pan.y);
    case Feed::BgScaleX:
        return f.number(id, in.background.load()->bg_scale.x);
    case Feed::BgScaleY:
        return f.number(id, in.background.load()->bg_scale.y);
    case Feed::BgFlipH:
        return f.flag(id, in.background.load()->bg_flip_h);
    case Feed::LogoPath:
        return w.logo.custom_logo_path;
    case Feed::LogoActive:
        return f.flag(id, in.logo.load()->custom_logo_active);
    case Feed::LogoX:
        return f.number(id, in.logo.load()->logo_pos.x);
    case Feed::LogoY:
        return f.number(id, in.logo.load()->logo_pos.y);
    case Feed::LogoW:
        return f.number(id, in.logo.load()->logo_current_w);
    case Feed::LogoH: {
        // Without a decoded logo the drawn height is only a stand-in: the
        // stored one (-1: follow the width) is what the user chose.
        const auto logo = in.logo.load();
        if (!logo->logo_frames || logo->logo_frames->empty())
            return f.last_read(id);
        return f.number(id, logo->logo_current_h);
    }
    case Feed::OverlayPath:
        return w.overlay.custom_overlay_path;
    case Feed::OverlayActive:
        return f.flag(id, in.overlay.load()->overlay_active);
    case Feed::OverlayX:
        return f.number(id, in.overlay.load()->overlay_pos.x);
    case Feed::OverlayY:
        return f.number(id, in.overlay.load()->overlay_pos.y);
    case Feed::OverlayW:
        return f.number(id, in.overlay.load()->overlay_w);
    case Feed::OverlayH:
        return f.number(id, in.overlay.load()->overlay_h);
    case Feed::EyeColour:
        return in.eye_colour.load()->eye_color_bgr;
    case Feed::EyeAlpha:
        return f.number(id, in.eye_colour.load()->eye_color_alpha);
    case Feed::SoftZoom:
        return f.number(id, in.zoom.load()->soft_zoom_val);
    case Feed::LogoAlpha:
        return f.number(id, in.logo.load()->custom_logo_alpha);
    case Feed::OverlayAlpha:
        return f.number(id, in.overlay.load()->custom_overlay_alpha);
    case Feed::HistZoom:
        return f.number(id, in.finishing.load()->hist_zoom_val);
    case Feed::MeshEdgeMin:
        return f.number(id, in.mesh_edges.load()->edge_min);
    case Feed::MeshEdgeMax:
        return f.number(id, in.mesh_edges.load()->edge_max);
    case Feed::None:
        break;
    }
    return nullptr;
}

} // namespace lumivane::shell
