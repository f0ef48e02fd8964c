#include "shell/control_feeds.h"

#include "settings/effect_names.h"
#include "shell/creative_bridge.h"
#include "shell/lumivane.h"
#include "shell/scene_wiring.h"

#include <QScreen>

#include <cmath>
#include <functional>
#include <vector>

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

int preset_index(Control id) {
    return static_cast<int>(id) - static_cast<int>(Control::QtPreset0);
}

// Whole pixels; the declared range keeps the value inside an int.
int pixels(const Json& v) {
    return static_cast<int>(std::trunc(settings::number_of(v)));
}

// The changes of one run of controls, by group: each group is published once,
// so a pair set by two controls (a position, a scale) is never seen half set.
template <typename G> using ChangeList = std::vector<std::function<void(G&)>>;
struct Changes {
    ChangeList<render::inputs::Finishing> finishing;
    ChangeList<render::inputs::Background> background;
    ChangeList<render::inputs::SubjectGrade> subject;
    ChangeList<render::inputs::Logo> logo;
    ChangeList<render::inputs::Overlay> overlay;
    ChangeList<render::inputs::EyeColour> eye_colour;
    ChangeList<render::inputs::ZoomPan> zoom;
    ChangeList<render::inputs::MeshEdges> mesh_edges;
    ChangeList<render::inputs::SubjectEdges> subject_edges;
};

template <typename G> void publish(render::Published<G>& group, const ChangeList<G>& changes) {
    if (changes.empty())
        return;
    group.update([&](G& g) {
        for (const auto& change : changes)
            change(g);
    });
}

void publish(render::RenderInputs& in, const Changes& c) {
    publish(in.finishing, c.finishing);
    publish(in.background, c.background);
    publish(in.subject, c.subject);
    publish(in.logo, c.logo);
    publish(in.overlay, c.overlay);
    publish(in.eye_colour, c.eye_colour);
    publish(in.zoom, c.zoom);
    publish(in.mesh_edges, c.mesh_edges);
    publish(in.subject_edges, c.subject_edges);
}

void feed(Lumivane& w, Changes& c, Control id, const Json& v) {
    using settings::bgr_of;
    using settings::flag_of;
    using settings::number_of;
    using settings::text_of;
    w.held_forms.note(id, v);
    switch (settings::decl(id).feeds) {
    case Feed::None:
    case Feed::Filters:  // the start-up rule and the apply merge their own way
    case Feed::CamIndex: // the start-up camera choice reads the stored index
    case Feed::CamName:
    case Feed::WindowGeometry:
    case Feed::FaceMaskActive:
    case Feed::CustomFilterDefaultOn: // read by the interact tab's build only
        break;
    case Feed::InterrogationResults:
        w.interrogation_results = v.is_object() ? v : Json::object();
        break;
    case Feed::VideoFlip:
        w.apply_video_flip(flag_of(v));
        break;
    case Feed::VideoGeometry: // the window reads it when it is made
        break;
    case Feed::Mirror:
        c.finishing.push_back([x = flag_of(v)](auto& f) { f.is_mirrored = x; });
        break;
    case Feed::HistLog:
        c.finishing.push_back([x = flag_of(v)](auto& f) { f.hist_log_mode = x; });
        break;
    case Feed::FaceMaskColour:
    case Feed::FaceMaskCull:
    case Feed::ObjectColour:
        feed_3d(w, id, v);
        break;
    case Feed::BrbTextColor:
        c.finishing.push_back([x = bgr_of(v)](auto& f) { f.brb_text_color_bgr = x; });
        break;
    case Feed::BrbTextSize:
        c.finishing.push_back([x = number_of(v)](auto& f) { f.brb_text_size = x; });
        break;
    case Feed::QtPreset:
        // A profile load replaces the list: every key it names.
        w.live_text.set_preset(preset_index(id), text_of(v));
        break;
    case Feed::BgPath:
        w.background.custom_bg_path = text_of(v);
        // The background cache key reads it.
        c.background.push_back(
            [path = w.background.custom_bg_path](auto& b) { b.custom_bg_path = path; });
        break;
    case Feed::BgActive:
        c.background.push_back([x = flag_of(v)](auto& b) { b.custom_bg_active = x; });
        break;
    case Feed::BgPanX:
        c.background.push_back([x = pixels(v)](auto& b) { b.bg_pan.x = x; });
        break;
    case Feed::BgPanY:
        c.background.push_back([x = pixels(v)](auto& b) { b.bg_pan.y = x; });
        break;
    case Feed::BgScaleX:
        c.background.push_back([x = number_of(v)](auto& b) { b.bg_scale.x = x; });
        break;
    case Feed::BgScaleY:
        c.background.push_back([x = number_of(v)](auto& b) { b.bg_scale.y = x; });
        break;
    case Feed::BgFlipH:
        c.background.push_back([x = flag_of(v)](auto& b) { b.bg_flip_h = x; });
        break;
    case Feed::LogoPath:
        w.logo.custom_logo_path = text_of(v);
        break;
    case Feed::LogoActive:
        c.logo.push_back([x = flag_of(v)](auto& l) { l.custom_logo_active = x; });
        break;
    case Feed::LogoX:
        c.logo.push_back([x = number_of(v)](auto& l) { l.logo_pos.x = x; });
        break;
    case Feed::LogoY:
        c.logo.push_back([x = number_of(v)](auto& l) { l.logo_pos.y = x; });
        break;
    case Feed::LogoW:
        c.logo.push_back([x = number_of(v)](auto& l) { l.logo_current_w = x; });
        break;
    case Feed::LogoH:
        c.logo.push_back([x = number_of(v)](auto& l) { l.logo_current_h = x; });
        break;
    case Feed::OverlayPath:
        w.overlay.custom_overlay_path = text_of(v);
        break;
    case Feed::OverlayActive:
        c.overlay.push_back([x = flag_of(v)](auto& o) { o.overlay_active = x; });
        break;
    case Feed::OverlayX:
        c.overlay.push_back([x = number_of(v)](auto& o) { o.overlay_pos.x = x; });
        break;
    case Feed::OverlayY:
        c.overlay.push_back([x = number_of(v)](auto& o) { o.overlay_pos.y = x; });
        break;
    case Feed::OverlayW:
        c.overlay.push_back([x = number_of(v)](auto& o) { o.overlay_w = x; });
        break;
    case Feed::OverlayH:
        c.overlay.push_back([x = number_of(v)](auto& o) { o.overlay_h = x; });
        break;
    case Feed::EyeColour:
        c.eye_colour.push_back([x = bgr_of(v)](auto& e) { e.eye_color_bgr = x; });
        break;
    case Feed::EyeAlpha:
        c.eye_colour.push_back([x = number_of(v)](auto& e) { e.eye_color_alpha = x; });
        break;
    case Feed::SoftZoom:
        c.zoom.push_back([x = number_of(v)](auto& z) { z.soft_zoom_val = x; });
        break;
    case Feed::LogoAlpha:
        c.logo.push_back([x = number_of(v)](auto& l) { l.custom_logo_alpha = x; });
        break;
    case Feed::OverlayAlpha:
        c.overlay.push_back([x = number_of(v)](auto& o) { o.custom_overlay_alpha = x; });
        break;
    case Feed::HistZoom:
        c.finishing.push_back([x = number_of(v)](auto& f) { f.hist_zoom_val = x; });
        break;
    case Feed::BodyBright:
        c.subject.push_back([x = number_of(v)](auto& s) { s.body_bright = x; });
        break;
    case Feed::BodyContrast:
        c.subject.push_back([x = number_of(v)](auto& s) { s.body_contrast = x; });
        break;
    case Feed::BodyGamma:
        c.subject.push_back([x = number_of(v)](auto& s) { s.body_gamma = x; });
        break;
    case Feed::BodyBalance:
        c.subject.push_back([x = number_of(v)](auto& s) { s.body_balance = x; });
        break;
    case Feed::BodySat:
        c.subject.push_back([x = number_of(v)](auto& s) { s.body_sat = x; });
        break;
    case Feed::LiveBgBright:
        c.background.push_back([x = number_of(v)](auto& b) { b.live_bg_bright = x; });
        break;
    case Feed::LiveBgContrast:
        c.background.push_back([x = number_of(v)](auto& b) { b.live_bg_contrast = x; });
        break;
    case Feed::LiveBgSat:
        c.background.push_back([x = number_of(v)](auto& b) { b.live_bg_sat = x; });
        break;
    case Feed::MeshEdgeMin:
        c.mesh_edges.push_back([x = number_of(v)](auto& m) { m.edge_min = x; });
        break;
    case Feed::MeshEdgeMax:
        c.mesh_edges.push_back([x = number_of(v)](auto& m) { m.edge_max = x; });
        break;
    case Feed::EdgeColour: {
        // Text that names no colour draws in the default grey.
        std::string hex = text_of(v);
        auto bgr = settings::parse_hex_colour_bgr(v);
        if (!bgr) {
            hex = "#ADADAD";
            bgr = std::array<int, 3>{173, 173, 173};
        }
        c.subject_edges.push_back([hex, x = *bgr](auto& e) {
            e.edge_color_hex = hex;
            e.edge_color_bgr = x;
        });
        show_creative_control(w, id, hex);
        break;
    }
    case Feed::EdgeSigma:
        c.subject_edges.push_back([x = number_of(v)](auto& e) { e.edge_sigma = x; });
        show_creative_control(w, id, v);
        break;
    case Feed::EdgeSmooth:
        c.subject_edges.push_back([x = number_of(v)](auto& e) { e.edge_smooth = x; });
        show_creative_control(w, id, v);
        break;
    case Feed::EdgeMin:
        c.subject_edges.push_back([x = number_of(v)](auto& e) { e.edge_subj_min = x; });
        show_creative_control(w, id, v);
        break;
    case Feed::EdgeMax:
        c.subject_edges.push_back([x = number_of(v)](auto& e) { e.edge_subj_max = x; });
        show_creative_control(w, id, v);
        break;
    case Feed::EdgeAlpha:
        c.subject_edges.push_back([x = number_of(v)](auto& e) { e.edge_subj_alpha = x; });
        show_creative_control(w, id, v);
        break;
    }
}

} // namespace

void set_control(Lumivane& w, Control id, const Json& v) {
    Changes c;
    feed(w, c, id, v);
    publish(w.inputs, c);
}

void set_controls(Lumivane& w, const settings::ControlReader& r,
                  std::initializer_list<Control> ids) {
    Changes c;
    for (Control id : ids)
        feed(w, c, id, r.value(id));
    publish(w.inputs, c);
}

void set_controls(Lumivane& w, const std::vector<std::pair<Control, Json>>& values) {
    Changes c;
    for (const auto& [id, v] : values)
        feed(w, c, id, v);
    publish(w.inputs, c);
}

Json get_control(const Lumivane& w, Control id) {
    const settings::HeldForms& f = w.held_forms;
    const render::RenderInputs& in = w.inputs;
    switch (settings::decl(id).feeds) {
    case Feed::InterrogationResults:
        return w.interrogation_results;
    case Feed::Filters: {
        Json filters = Json::object();
        for (const auto& [name, on] : settings::effect_items(*in.filters.load()))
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
    case Feed::CustomFilterDefaultOn:
        // Kept as stored until the switch exists.
        if (!w.panel || !w.panel->interact.default_on_switch)
            return nullptr;
        return f.flag(id, w.panel->interact.default_on_switch->get() != 0);
    case Feed::FaceMaskColour:
    case Feed::FaceMaskCull:
    case Feed::ObjectColour:
        return get_3d(w, id);
    // The stored values pass through until a live text control exists (the
    // quick text window opened, or a profile set the presets).
    case Feed::BrbTextColor:
        if (!w.live_text.has_controls())
            return nullptr;
        return in.finishing.load()->brb_text_color_bgr;
    case Feed::BrbTextSize:
        if (!w.live_text.has_controls())
            return nullptr;
        return f.number(id, in.finishing.load()->brb_text_size);
    case Feed::QtPreset: {
        const auto& presets = w.live_text.presets();
        if (!presets)
            return nullptr;
        return (*presets)[static_cast<std::size_t>(preset_index(id))];
    }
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
    case Feed::BodyBright:
        return f.number(id, in.subject.load()->body_bright);
    case Feed::BodyContrast:
        return f.number(id, in.subject.load()->body_contrast);
    case Feed::BodyGamma:
        return f.number(id, in.subject.load()->body_gamma);
    case Feed::BodyBalance:
        return f.number(id, in.subject.load()->body_balance);
    case Feed::BodySat:
        return f.number(id, in.subject.load()->body_sat);
    case Feed::LiveBgBright:
        return f.number(id, in.background.load()->live_bg_bright);
    case Feed::LiveBgContrast:
        return f.number(id, in.background.load()->live_bg_contrast);
    case Feed::LiveBgSat:
        return f.number(id, in.background.load()->live_bg_sat);
    case Feed::MeshEdgeMin:
        return f.number(id, in.mesh_edges.load()->edge_min);
    case Feed::MeshEdgeMax:
        return f.number(id, in.mesh_edges.load()->edge_max);
    case Feed::VideoGeometry: {
        // The shown window's place; else the stored text is kept.
        const std::string g = w.video_window_geometry();
        return g.empty() ? Json(nullptr) : Json(g);
    }
    case Feed::EdgeColour:
        return in.subject_edges.load()->edge_color_hex;
    case Feed::EdgeSigma:
        return f.number(id, in.subject_edges.load()->edge_sigma);
    case Feed::EdgeSmooth:
        return f.number(id, in.subject_edges.load()->edge_smooth);
    case Feed::EdgeMin:
        return f.number(id, in.subject_edges.load()->edge_subj_min);
    case Feed::EdgeMax:
        return f.number(id, in.subject_edges.load()->edge_subj_max);
    case Feed::EdgeAlpha:
        return f.number(id, in.subject_edges.load()->edge_subj_alpha);
    case Feed::VideoFlip:
    case Feed::None:
        break;
    }
    return nullptr;
}

} // namespace lumivane::shell
