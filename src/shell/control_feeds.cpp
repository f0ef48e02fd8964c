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
    auto& rs = w.render_state;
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
        rs.is_mirrored = flag_of(v);
        break;
    case Feed::HistLog:
        rs.hist_log_mode = flag_of(v);
        break;
    case Feed::BrbTextColor:
        rs.brb_text_color_bgr.store(bgr_of(v));
        break;
    case Feed::BrbTextSize:
        rs.brb_text_size = number_of(v);
        break;
    case Feed::BgPath:
        w.background.custom_bg_path = text_of(v);
        rs.custom_bg_path.store(w.background.custom_bg_path); // the background cache key
        break;
    case Feed::BgActive:
        w.background.custom_bg_active = flag_of(v);
        break;
    case Feed::BgPanX:
        w.background.bg_pan_x = pixels(v);
        break;
    case Feed::BgPanY:
        w.background.bg_pan_y = pixels(v);
        break;
    case Feed::BgScaleX:
        w.background.bg_scale_x = number_of(v);
        break;
    case Feed::BgScaleY:
        w.background.bg_scale_y = number_of(v);
        break;
    case Feed::BgFlipH:
        w.background.bg_flip_h = flag_of(v);
        break;
    case Feed::LogoPath:
        w.logo.custom_logo_path = text_of(v);
        break;
    case Feed::LogoActive:
        w.logo.custom_logo_active = flag_of(v);
        break;
    case Feed::LogoX:
        w.logo.logo_pos.x = number_of(v);
        break;
    case Feed::LogoY:
        w.logo.logo_pos.y = number_of(v);
        break;
    case Feed::LogoW:
        w.logo.logo_current_w = number_of(v);
        break;
    case Feed::LogoH:
        w.logo.logo_current_h = number_of(v);
        break;
    case Feed::OverlayPath:
        w.overlay.custom_overlay_path = text_of(v);
        break;
    case Feed::OverlayActive:
        w.overlay.overlay_active = flag_of(v);
        break;
    case Feed::OverlayX:
        w.overlay.overlay_pos.x = number_of(v);
        break;
    case Feed::OverlayY:
        w.overlay.overlay_pos.y = number_of(v);
        break;
    case Feed::OverlayW:
        w.overlay.overlay_w = number_of(v);
        break;
    case Feed::OverlayH:
        w.overlay.overlay_h = number_of(v);
        break;
    case Feed::EyeColour:
        w.eye_colour.eye_color_bgr.store(bgr_of(v));
        break;
    case Feed::EyeAlpha:
        w.eye_colour.eye_color_alpha = number_of(v);
        break;
    case Feed::SoftZoom:
        rs.soft_zoom_val = number_of(v);
        break;
    case Feed::LogoAlpha:
        w.logo.custom_logo_alpha = number_of(v);
        break;
    case Feed::OverlayAlpha:
        w.overlay.custom_overlay_alpha = number_of(v);
        break;
    case Feed::HistZoom:
        w.grade.hist_zoom_val = number_of(v);
        break;
    case Feed::MeshEdgeMin:
        w.mesh_edges.edge_min = number_of(v);
        break;
    case Feed::MeshEdgeMax:
        w.mesh_edges.edge_max = number_of(v);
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
    const auto& rs = w.render_state;
    switch (settings::decl(id).feeds) {
    case Feed::InterrogationResults:
        return w.interrogation_results;
    case Feed::Filters: {
        Json filters = Json::object();
        for (const auto& [name, on] : rs.filters.items())
            filters[name] = on;
        return filters;
    }
    case Feed::Mirror:
        return f.flag(id, rs.is_mirrored);
    case Feed::CamIndex:
        return w.current_cam_index.load();
    case Feed::CamName:
        return w.current_cam_name.value_or("");
    case Feed::HistLog:
        return f.flag(id, rs.hist_log_mode);
    case Feed::WindowGeometry:
        return window_geometry(w);
    case Feed::FaceMaskActive:
        return f.flag(id, rs.face_mask_active);
    case Feed::BrbTextColor:
        if (auto c = rs.brb_text_color_bgr.load())
            return *c;
        return nullptr;
    case Feed::BrbTextSize:
        return f.number(id, rs.brb_text_size);
    case Feed::BgPath:
        return w.background.custom_bg_path;
    case Feed::BgActive:
        return f.flag(id, w.background.custom_bg_active);
    case Feed::BgPanX:
        return f.number(id, w.background.bg_pan_x);
    case Feed::BgPanY:
        return f.number(id, w.background.bg_pan_y);
    case Feed::BgScaleX:
        return f.number(id, w.background.bg_scale_x);
    case Feed::BgScaleY:
        return f.number(id, w.background.bg_scale_y);
    case Feed::BgFlipH:
        return f.flag(id, w.background.bg_flip_h);
    case Feed::LogoPath:
        return w.logo.custom_logo_path;
    case Feed::LogoActive:
        return f.flag(id, w.logo.custom_logo_active);
    case Feed::LogoX:
        return f.number(id, w.logo.logo_pos.x);
    case Feed::LogoY:
        return f.number(id, w.logo.logo_pos.y);
    case Feed::LogoW:
        return f.number(id, w.logo.logo_current_w);
    case Feed::LogoH: {
        // Without a decoded logo the drawn height is only a stand-in: the
        // stored one (-1: follow the width) is what the user chose.
        const auto frames = w.logo.logo_frames.load();
        if (!frames || frames->empty())
            return f.last_read(id);
        return f.number(id, w.logo.logo_current_h);
    }
    case Feed::OverlayPath:
        return w.overlay.custom_overlay_path;
    case Feed::OverlayActive:
        return f.flag(id, w.overlay.overlay_active);
    case Feed::OverlayX:
        return f.number(id, w.overlay.overlay_pos.x);
    case Feed::OverlayY:
        return f.number(id, w.overlay.overlay_pos.y);
    case Feed::OverlayW:
        return f.number(id, w.overlay.overlay_w);
    case Feed::OverlayH:
        return f.number(id, w.overlay.overlay_h);
    case Feed::EyeColour:
        if (auto eye = w.eye_colour.eye_color_bgr.load())
            return *eye;
        return nullptr;
    case Feed::EyeAlpha:
        return f.number(id, w.eye_colour.eye_color_alpha);
    case Feed::SoftZoom:
        return f.number(id, rs.soft_zoom_val);
    case Feed::LogoAlpha:
        return f.number(id, w.logo.custom_logo_alpha);
    case Feed::OverlayAlpha:
        return f.number(id, w.overlay.custom_overlay_alpha);
    case Feed::HistZoom:
        return f.number(id, w.grade.hist_zoom_val);
    case Feed::MeshEdgeMin:
        return f.number(id, w.mesh_edges.edge_min);
    case Feed::MeshEdgeMax:
        return f.number(id, w.mesh_edges.edge_max);
    case Feed::None:
        break;
    }
    return nullptr;
}

} // namespace lumivane::shell
