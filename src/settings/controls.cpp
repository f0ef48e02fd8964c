#include "settings/controls.h"

#include "settings/control_targets.h"
#include "settings/json_reader.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumivane::settings {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Pixel positions and sizes stay far inside what an int holds.
constexpr double kPixels = 1'000'000;

struct Builder {
    ControlDecl d;
    Builder(Control id, const char* key, Kind kind, Json fallback) {
        d.id = id;
        d.key = key;
        d.kind = kind;
        d.fallback = std::move(fallback);
    }
    Builder& range(double lo, double hi, double step = 0) {
        d.lo = lo;
        d.hi = hi;
        d.step = step;
        return *this;
    }
    Builder& reject() {
        d.out_of_range = OutOfRange::Reject;
        return *this;
    }
    Builder& save(OnSave s) {
        d.on_save = s;
        return *this;
    }
    Builder& apply(OnApply a) {
        d.on_apply = a;
        return *this;
    }
    Builder& shown(Tab tab, int row = 0) {
        d.shown = {tab, row};
        return *this;
    }
    // The program's value is what the save writes.
    Builder& to(Target t, bool produced = true) {
        d.target = std::move(t);
        d.produced = produced;
        return *this;
    }
    Builder& by(Setter s, bool produced = true) {
        d.target.setter = s;
        d.produced = produced;
        return *this;
    }
    Builder& decimals(int n) {
        d.decimals = n;
        return *this;
    }
    Builder& row_writes_number() {
        d.row_writes_number = true;
        return *this;
    }
    // A slider row the slider registry writes: a profile load sets it
    // through the row, the save writes the row's value.
    Builder& slider(Tab tab, int decimals, Widget w = Widget::Slider) {
        d.widget = w;
        d.decimals = decimals;
        d.shown.tab = tab;
        d.on_save = OnSave::NotSaved;
        d.on_apply = OnApply::BySlider;
        return *this;
    }
    Builder& widget(Widget w) {
        d.widget = w;
        return *this;
    }
    Builder& label(const char* text) {
        d.label = text;
        return *this;
    }
    Builder& steps(int n) {
        d.steps = n;
        return *this;
    }
    Builder& choices(std::vector<std::string> c) {
        d.choices = std::move(c);
        return *this;
    }
    operator ControlDecl() const { return d; }
};

using C = Control;
using K = Kind;
using In = render::RenderInputs;

Target edge_colour() {
    Target t;
    t.write = [](InputBatch& b, const Json& v) {
        b.change<render::inputs::SubjectEdges>(&In::subject_edges,
                                               [c = edge_colour_of(v)](auto& e) {
                                                   e.edge_color_hex = c.hex;
                                                   e.edge_color_bgr = c.bgr;
                                               });
    };
    t.read = [](const In& in, const HeldForms&, Control) -> Json {
        return in.subject_edges.load()->edge_color_hex;
    };
    t.setter = Setter::CreativeView;
    return t;
}

// Without a decoded logo the drawn height is only a stand-in: the stored one
// (-1: follow the width) is what the user chose.
Target logo_height() {
    Target t = number(
        &In::logo, [](auto& l) -> auto& { return l.logo_current_h; });
    t.read = [](const In& in, const HeldForms& f, Control id) -> Json {
        const auto logo = in.logo.load();
        if (!logo->logo_frames || logo->logo_frames->empty())
            return f.last_read(id);
        return f.number(id, logo->logo_current_h);
    };
    return t;
}

// The output a stored mode asks for ("Live Window" is the virtual camera);
// text naming no known output is passed on as it is.
Target output_mode() {
    return field<render::inputs::Outputs>(
        &In::outputs, [](auto& o) -> auto& { return o.broadcast_mode; },
        [](const Json& v) { return output_switches_for(text_of(v)).broadcast_mode; },
        [](const std::string& mode, const HeldForms&, Control) { return Json(mode); });
}

std::vector<ControlDecl> make_decls() {
    const Json obj = Json::object();
    std::vector<ControlDecl> v = {
        Builder(C::InterrogationResults, "Interrogation_Results", K::Map, obj)
            .apply(OnApply::Special)
            .by(Setter::InterrogationResults),
        // The slider keys are written here, in registry order.
        Builder(C::PerformanceMode, "Performance_Mode", K::Flag, true)
            .save(OnSave::Required)
            .apply(OnApply::WhenNamed)
            .shown(Tab::Footer, 1),
        Builder(C::AiW, "AI_W", K::Int, 640).save(OnSave::Required).apply(OnApply::No),
        Builder(C::AiH, "AI_H", K::Int, 360).save(OnSave::Required).apply(OnApply::No),
        Builder(C::Filters, "filters", K::Map, obj).apply(OnApply::Special).by(Setter::Filters),
        Builder(C::Mirror, "Mirror", K::Flag, false)
            .shown(Tab::Camera)
            .to(flag(
                &In::finishing, [](auto& x) -> auto& { return x.is_mirrored; })),
        Builder(C::CamIndex, "CamIndex", K::Int, 0)
            .range(0, 1'000'000)
            .apply(OnApply::No)
            .by(Setter::CamIndex),
        Builder(C::CamName, "CamName", K::Text, "").apply(OnApply::No).by(Setter::CamName),
        // The output the render loop opens; the save writes the header's choice.
        Builder(C::BroadcastMode, "Broadcast_Mode", K::Choice, "Virtual Cam")
            .apply(OnApply::WhenNamed)
            .shown(Tab::Header, 1)
            .choices({"Virtual Cam", "Spout"})
            .to(output_mode(), false),
        Builder(C::HistLog, "Hist_Log", K::Flag, false)
            .shown(Tab::Camera)
            .to(flag(
                &In::finishing, [](auto& x) -> auto& { return x.hist_log_mode; })),
        Builder(C::GuiGeometry, "GUI_Geometry", K::Text, "")
            .apply(OnApply::No)
            .shown(Tab::Window)
            .by(Setter::WindowGeometry),
        Builder(C::VideoGuiGeometry, "Video_GUI_Geometry", K::Text, "")
            .apply(OnApply::No)
            .by(Setter::VideoGeometry),
        Builder(C::LoadedVideoPath, "Loaded_Video_Path", K::Path, "").apply(OnApply::No),
        Builder(C::RecPath, "Rec_Path", K::Path, "").apply(OnApply::No),
        Builder(C::VideoFlip, "Video_Flip", K::Flag, false).by(Setter::VideoFlip, false),
        Builder(C::FaceMaskPath, "Face_Mask_Path", K::Path, "").apply(OnApply::No),
        Builder(C::FaceMaskApply, "Face_Mask_Apply", K::Flag, false)
            .apply(OnApply::No)
            .to(read_only_flag(
                &In::outputs, [](auto& x) -> auto& { return x.face_mask_active; })),
        Builder(C::FaceMaskColor, "Face_Mask_Color", K::Colour, Json::array({0.12, 0.4, 0.55}))
            .range(0, 1)
            .shown(Tab::Utils3d)
            .to(fractions(&In::face_mask, [](auto& m) -> auto& { return m.face_mask_color; })),
        Builder(C::FaceMaskCull, "Face_Mask_Cull", K::Flag, true)
            .shown(Tab::Utils3d)
            .row_writes_number()
            .to(then(flag(&In::face_mask, [](auto& m) -> auto& { return m.face_mask_cull; }),
                     Setter::Scene3d)),
        Builder(C::ObjectColor, "Object_Color", K::Colour, Json::array({0.169, 0.522, 0.686}))
            .range(0, 1)
            .shown(Tab::Utils3d)
            .to(fractions(&In::scene_object, [](auto& s) -> auto& { return s.obj_color; })),
        Builder(C::BrbTextColor, "BRB_Text_Color", K::Colour, Json::array({144, 255, 144}))
            .range(0, 255)
            .shown(Tab::Interact)
            .to(then(bgr(
                         &In::finishing, [](auto& x) -> auto& { return x.brb_text_color_bgr; }),
                     Setter::LiveText)),
        Builder(C::BrbTextSize, "BRB_Text_Size", K::Float, 24.0)
            .range(0, kInf)
            .shown(Tab::Interact)
            .to(then(number(
                         &In::finishing, [](auto& x) -> auto& { return x.brb_text_size; }),
                     Setter::LiveText)),
        // Written from `qt_presets` once it exists, else kept as stored.
        Builder(C::QtPreset0, "QT_Preset_0", K::Text, "Be right back...")
            .save(OnSave::Kept)
            .by(Setter::QtPreset),
        Builder(C::QtPreset1, "QT_Preset_1", K::Text, "Hang on, fixing Audio")
            .save(OnSave::Kept)
            .by(Setter::QtPreset),
        Builder(C::QtPreset2, "QT_Preset_2", K::Text, "I'm not getting your Audio")
            .save(OnSave::Kept)
            .by(Setter::QtPreset),
        Builder(C::QtPreset3, "QT_Preset_3", K::Text, "").save(OnSave::Kept).by(Setter::QtPreset),
        Builder(C::NodeEditorGeometry, "Node_Editor_Geometry", K::Text, "").apply(OnApply::No),
        Builder(C::BgPath, "BG_Path", K::Path, "").shown(Tab::Backgrounds).by(Setter::BgPath),
        Builder(C::BgApply, "BG_Apply", K::Flag, false)
            .shown(Tab::Backgrounds)
            .to(flag(
                &In::background, [](auto& x) -> auto& { return x.custom_bg_active; })),
        Builder(C::BgPanX, "BG_Pan_X", K::Int, 0)
            .range(-kPixels, kPixels)
            .to(number(
                &In::background, [](auto& x) -> auto& { return x.bg_pan.x; })),
        Builder(C::BgPanY, "BG_Pan_Y", K::Int, 0)
            .range(-kPixels, kPixels)
            .to(number(
                &In::background, [](auto& x) -> auto& { return x.bg_pan.y; })),
        Builder(C::BgScaleX, "BG_Scale_X", K::Float, 1.0)
            .range(0.1, 100)
            .to(number(
                &In::background, [](auto& x) -> auto& { return x.bg_scale.x; })),
        Builder(C::BgScaleY, "BG_Scale_Y", K::Float, 1.0)
            .range(0.1, 100)
            .to(number(
                &In::background, [](auto& x) -> auto& { return x.bg_scale.y; })),
        Builder(C::BgFlipH, "BG_Flip_H", K::Flag, false)
            .shown(Tab::Backgrounds)
            .to(flag(
                &In::background, [](auto& x) -> auto& { return x.bg_flip_h; })),
        Builder(C::LogoPath, "Logo_Path", K::Path, "").shown(Tab::Backgrounds).by(Setter::LogoPath),
        Builder(C::LogoApply, "Logo_Apply", K::Flag, false)
            .shown(Tab::Backgrounds)
            .to(flag(
                &In::logo, [](auto& x) -> auto& { return x.custom_logo_active; })),
        Builder(C::LogoX, "Logo_X", K::Float, 640)
            .range(-kPixels, kPixels)
            .save(OnSave::Kept)
            .to(number(
                &In::logo, [](auto& x) -> auto& { return x.logo_pos.x; })),
        Builder(C::LogoY, "Logo_Y", K::Float, 360)
            .range(-kPixels, kPixels)
            .save(OnSave::Kept)
            .to(number(
                &In::logo, [](auto& x) -> auto& { return x.logo_pos.y; })),
        Builder(C::LogoW, "Logo_W", K::Int, 188)
            .range(1, kPixels)
            .to(number(
                &In::logo, [](auto& x) -> auto& { return x.logo_current_w; })),
        // -1: the height follows the width and the logo's aspect ratio.
        Builder(C::LogoH, "Logo_H", K::Int, -1).range(-1, kPixels).to(logo_height()),
        Builder(C::OverlayPath, "Overlay_Path", K::Path, "")
            .shown(Tab::Backgrounds)
            .by(Setter::OverlayPath),
        Builder(C::OverlayApply, "Overlay_Apply", K::Flag, false)
            .shown(Tab::Backgrounds)
            .to(flag(
                &In::overlay, [](auto& x) -> auto& { return x.overlay_active; })),
        Builder(C::OverlayX, "Overlay_X", K::Float, 640)
            .range(-kPixels, kPixels)
            .save(OnSave::Kept)
            .to(number(
                &In::overlay, [](auto& x) -> auto& { return x.overlay_pos.x; })),
        Builder(C::OverlayY, "Overlay_Y", K::Float, 360)
            .range(-kPixels, kPixels)
            .save(OnSave::Kept)
            .to(number(
                &In::overlay, [](auto& x) -> auto& { return x.overlay_pos.y; })),
        Builder(C::OverlayW, "Overlay_W", K::Int, 0)
            .range(0, kPixels)
            .to(number(
                &In::overlay, [](auto& x) -> auto& { return x.overlay_w; })),
        Builder(C::OverlayH, "Overlay_H", K::Int, 0)
            .range(0, kPixels)
            .to(number(
                &In::overlay, [](auto& x) -> auto& { return x.overlay_h; })),
        Builder(C::EyeColorBgr, "Eye_Color_BGR", K::Colour, Json::array({255, 230, 100}))
            .range(0, 255)
            .shown(Tab::Interact)
            .to(bgr(
                &In::eye_colour, [](auto& x) -> auto& { return x.eye_color_bgr; })),
        Builder(C::EdgeColorHex, "Edge_Color_Hex", K::Text, "#ADADAD")
            .shown(Tab::Creative)
            .to(edge_colour()),
        Builder(C::EdgeSigma, "Edge Sigma", K::Float, 1.5)
            .range(0.0, 5.0)
            .save(OnSave::Kept)
            .apply(OnApply::Applied)
            .shown(Tab::Creative, 1)
            .to(then(number(
                         &In::subject_edges, [](auto& x) -> auto& { return x.edge_sigma; }),
                     Setter::CreativeView))
            .decimals(1)
            .widget(Widget::Slider),
        Builder(C::EdgeSmooth, "Edge Smooth", K::Float, 0.5)
            .range(0.0, 0.95)
            .save(OnSave::Kept)
            .apply(OnApply::Applied)
            .shown(Tab::Creative, 2)
            .to(then(number(
                         &In::subject_edges, [](auto& x) -> auto& { return x.edge_smooth; }),
                     Setter::CreativeView))
            .decimals(2)
            .widget(Widget::Slider),
        Builder(C::EdgeMin, "Edge Min", K::Float, 50.0)
            .range(0.0, 255.0)
            .save(OnSave::Kept)
            .apply(OnApply::Applied)
            .shown(Tab::Creative, 3)
            .to(then(number(
                         &In::subject_edges, [](auto& x) -> auto& { return x.edge_subj_min; }),
                     Setter::CreativeView))
            .decimals(0)
            .widget(Widget::Slider),
        Builder(C::EdgeMax, "Edge Max", K::Float, 150.0)
            .range(0.0, 255.0)
            .save(OnSave::Kept)
            .apply(OnApply::Applied)
            .shown(Tab::Creative, 4)
            .to(then(number(
                         &In::subject_edges, [](auto& x) -> auto& { return x.edge_subj_max; }),
                     Setter::CreativeView))
            .decimals(0)
            .widget(Widget::Slider),
        Builder(C::EdgeAlpha, "Edge Alpha", K::Float, 1.0)
            .range(0.0, 1.0)
            .save(OnSave::Kept)
            .apply(OnApply::Applied)
            .shown(Tab::Creative, 5)
            .to(then(number(
                         &In::subject_edges, [](auto& x) -> auto& { return x.edge_subj_alpha; }),
                     Setter::CreativeView))
            .decimals(2)
            .widget(Widget::Slider),
        Builder(C::CameraProfiles, "Camera_Profiles", K::Map, obj)
            .save(OnSave::Kept)
            .apply(OnApply::Special),
        Builder(C::CustomFilterDefaultOn, "Custom_Filter_Default_On", K::Flag, false)
            .save(OnSave::Kept)
            .apply(OnApply::No)
            .shown(Tab::Interact)
            .by(Setter::CustomFilterDefaultOn),
        Builder(C::LoadedQandPath, "Loaded_Qand_Path", K::Path, "").apply(OnApply::No),
        // The 3D scene file last opened; the background image keeps "BG_Path".
        Builder(C::ScenePath, "Scene_Path", K::Path, "").save(OnSave::Kept).apply(OnApply::No),
        // Prompt answers (see the enum).
        Builder(C::HideHardwareWarning, "Hide_Hardware_Warning", K::Flag, false)
            .save(OnSave::NotSaved)
            .apply(OnApply::No),
        Builder(C::ScriptTrustAccepted, "Script_Trust_Accepted", K::Flag, false)
            .save(OnSave::NotSaved)
            .apply(OnApply::No),
        Builder(C::QandTrustAccepted, "Qand_Trust_Accepted", K::Flag, false)
            .save(OnSave::NotSaved)
            .apply(OnApply::No),

        Builder(C::SoftZoom, "Soft Zoom", K::Float, 1.0)
            .range(1.0, 3.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .to(number(
                    &In::zoom, [](auto& x) -> auto& { return x.soft_zoom_val; }),
                false)
            .widget(Widget::Slider),
        Builder(C::EyeColorAlpha, "Eye_Color_Alpha", K::Float, 0.3)
            .range(0.0, 1.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Interact, 1)
            .to(number(
                    &In::eye_colour, [](auto& x) -> auto& { return x.eye_color_alpha; }),
                false)
            .widget(Widget::Slider),
        Builder(C::LogoTransparency, "Logo Transparency", K::Float, 1.0)
            .range(0.0, 1.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Backgrounds, 3)
            .to(number(
                    &In::logo, [](auto& x) -> auto& { return x.custom_logo_alpha; }),
                false)
            .widget(Widget::Slider),
        Builder(C::OverlayTransparency, "Overlay Transparency", K::Float, 1.0)
            .range(0.0, 1.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Backgrounds, 4)
            .to(number(
                    &In::overlay, [](auto& x) -> auto& { return x.custom_overlay_alpha; }),
                false)
            .widget(Widget::Slider),
        // The default lies beyond the slider: the histogram shows every bin
        // until the slider is moved. Reversed: dragging right shows fewer,
        // wider bins.
        Builder(C::HistZoom, "Hist Zoom", K::Int, 255)
            .range(80, 220)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 9)
            .to(number(
                    &In::finishing, [](auto& x) -> auto& { return x.hist_zoom_val; }),
                false)
            .decimals(0)
            .widget(Widget::Reversed),
        // The camera tab's grade rows, written through the slider registry.
        Builder(C::BodyBright, "Body Bright", K::Float, 1.15)
            .range(0.5, 2.5)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 1)
            .to(number(
                    &In::subject, [](auto& x) -> auto& { return x.body_bright; }),
                false)
            .widget(Widget::Slider),
        Builder(C::BodyContrast, "Body Contrast", K::Float, 1.0)
            .range(0.5, 2.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 2)
            .to(number(
                    &In::subject, [](auto& x) -> auto& { return x.body_contrast; }),
                false)
            .widget(Widget::Slider),
        Builder(C::BodyGamma, "Body Gamma", K::Float, 1.0)
            .range(0.1, 3.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 3)
            .to(number(
                    &In::subject, [](auto& x) -> auto& { return x.body_gamma; }),
                false)
            .widget(Widget::Slider),
        Builder(C::BodyColorBal, "Body Color Bal", K::Int, 0)
            .range(-30, 30)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 4)
            .to(number(
                    &In::subject, [](auto& x) -> auto& { return x.body_balance; }),
                false)
            .decimals(0)
            .widget(Widget::Slider),
        Builder(C::BodySaturation, "Body Saturation", K::Float, 1.0)
            .range(0.0, 3.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 5)
            .to(number(
                    &In::subject, [](auto& x) -> auto& { return x.body_sat; }),
                false)
            .widget(Widget::Slider),
        Builder(C::BgBrightness, "BG Brightness", K::Float, 1.0)
            .range(0.0, 5.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 6)
            .to(number(
                    &In::background, [](auto& x) -> auto& { return x.live_bg_bright; }),
                false)
            .widget(Widget::Slider),
        Builder(C::BgContrast, "BG Contrast", K::Float, 1.0)
            .range(0.5, 1.5)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 7)
            .to(number(
                    &In::background, [](auto& x) -> auto& { return x.live_bg_contrast; }),
                false)
            .widget(Widget::Slider),
        Builder(C::BgSaturation, "BG Saturation", K::Float, 1.0)
            .range(0.0, 3.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 8)
            .to(number(
                    &In::background, [](auto& x) -> auto& { return x.live_bg_sat; }),
                false)
            .widget(Widget::Slider),
        Builder(C::MinEdge, "Min Edge", K::Int, 10)
            .range(3, 40)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Creative, 6)
            .to(number(
                    &In::mesh_edges, [](auto& x) -> auto& { return x.edge_min; }),
                false)
            .decimals(0)
            .widget(Widget::Slider),
        Builder(C::MaxEdge, "Max Edge", K::Int, 30)
            .range(3, 40)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Creative, 7)
            .to(number(
                    &In::mesh_edges, [](auto& x) -> auto& { return x.edge_max; }),
                false)
            .decimals(0)
            .widget(Widget::Slider),
        Builder(C::HideIntroPopup, "Hide_Intro_Popup", K::Flag, false)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Window),

        // Camera tab: the hardware rows a camera without the property falls
        // back to, and the blur amounts.
        Builder(C::CamGamma, "Gamma", K::Float, 1.0).range(0.1, 3.0).slider(Tab::Camera, 2),
        Builder(C::CamBalance, "Balance", K::Int, 0).range(-100, 100).slider(Tab::Camera, 0),
        Builder(C::CamHue, "Hue", K::Int, 0).range(-40, 40).slider(Tab::Camera, 0),
        Builder(C::BlurAmount, "Blur Amount", K::Int, 8)
            .range(1, 40)
            .slider(Tab::Camera, 0)
            .to(number(
                    &In::background, [](auto& b) -> auto& { return b.blur_val; }),
                false),
        Builder(C::BlurSubjAmount, "Blur Subj Amount", K::Int, 8)
            .range(1, 80)
            .slider(Tab::Camera, 0)
            .to(number(
                    &In::subject, [](auto& s) -> auto& { return s.blur_subj_val; }),
                false),
        // Creative tab.
        Builder(C::VhsDamage, "Damage", K::Int, 3)
            .range(0, 20)
            .slider(Tab::Creative, 0)
            .to(number(
                    &In::finishing, [](auto& x) -> auto& { return x.vhs_damage; }),
                false),
        Builder(C::PixelSize, "Pixel Size", K::Int, 3)
            .range(3, 60)
            .slider(Tab::Creative, 0)
            .to(number(
                    &In::background, [](auto& x) -> auto& { return x.pixel_val; }),
                false),
        Builder(C::PixelSubjSize, "Pixel Subj Size", K::Int, 3)
            .range(3, 60)
            .slider(Tab::Creative, 0)
            .to(number(
                    &In::subject, [](auto& x) -> auto& { return x.pixel_subj_val; }),
                false),
        Builder(C::PixelAllSize, "Pixel All Size", K::Int, 3)
            .range(3, 60)
            .slider(Tab::Creative, 0)
            .to(number(
                    &In::finishing, [](auto& x) -> auto& { return x.pixel_all_val; }),
                false),
        // The default lies beyond the slider: no posterizing table until the
        // knob is moved.
        Builder(C::PaletteColors, "Palette_Colors", K::Int, 256)
            .range(2, 64)
            .slider(Tab::Creative, 0)
            .label("Colors")
            .by(Setter::Posterize, false),
        Builder(C::PaletteSubjColors, "Palette_Subj_Colors", K::Int, 256)
            .range(2, 64)
            .slider(Tab::Creative, 0)
            .label("Colors")
            .by(Setter::Posterize, false),
        // The creative tab's copy of the background blur, under a key of its own.
        Builder(C::CreativeBlurAmount, "Amount", K::Int, 8).range(1, 40).slider(Tab::Creative, 0),
        Builder(C::MeshAlpha, "Mesh Alpha", K::Float, 1.0)
            .range(0.0, 1.0)
            .slider(Tab::Creative, 2)
            .to(number(
                    &In::mesh_edges, [](auto& x) -> auto& { return x.mesh_alpha_val; }),
                false),
        // Backgrounds tab.
        Builder(C::BgBlend, "BG_Blend", K::Float, 1.0)
            .range(0.0, 1.0)
            .slider(Tab::Backgrounds, 2)
            .label("Blend")
            .to(number(
                    &In::background, [](auto& x) -> auto& { return x.bg_blend_val; }),
                false),
        Builder(C::BgBright, "BG_Bright", K::Float, 1.0)
            .range(0.5, 1.5)
            .slider(Tab::Backgrounds, 2)
            .label("Bright")
            .to(number(
                    &In::background, [](auto& x) -> auto& { return x.bg_bright_val; }),
                false),
        Builder(C::BgTransparency, "Background Transparency", K::Float, 0.25)
            .range(0.0, 1.0)
            .slider(Tab::Backgrounds, 2)
            .label("Transparency")
            .to(number(
                    &In::background, [](auto& x) -> auto& { return x.custom_bg_alpha; }),
                false),
        Builder(C::BgAdditiveBright, "BG_Additive_Bright", K::Int, 0)
            .range(-100, 100)
            .slider(Tab::Backgrounds, 0)
            .label("Brightness")
            .to(number(
                    &In::background, [](auto& x) -> auto& { return x.bg_additive_bright; }),
                false),
        // Interact tab: the matting rows, then the face rows and opacities.
        Builder(C::AiStructureRes, "AI Structure Res", K::Float, 0.65)
            .range(0.1, 1.0)
            .slider(Tab::Interact, 2)
            .to(tuning([](auto& t) -> auto& { return t.ai_downsample; }), false),
        Builder(C::AntiAlias, "Anti-Alias", K::Int, 0)
            .range(0, 5)
            .slider(Tab::Interact, 0)
            .to(tuning([](auto& t) -> auto& { return t.mask.anti_alias; }), false),
        Builder(C::EdgeChoke, "Edge Choke", K::Int, 2)
            .range(0, 12)
            .slider(Tab::Interact, 0)
            .to(tuning([](auto& t) -> auto& { return t.mask.choke; }), false),
        Builder(C::EdgeFeather, "Edge Feather", K::Int, 0)
            .range(0, 14)
            .slider(Tab::Interact, 0)
            .to(tuning([](auto& t) -> auto& { return t.mask.feather; }), false),
        Builder(C::EdgeClip, "Edge Clip", K::Float, 0.0)
            .range(0.0, 0.5)
            .slider(Tab::Interact, 2)
            .to(tuning([](auto& t) -> auto& { return t.mask.clip; }), false),
        Builder(C::EdgeBoost, "Edge Boost", K::Float, 1.3)
            .range(1.0, 3.0)
            .slider(Tab::Interact, 2)
            .to(tuning([](auto& t) -> auto& { return t.mask.boost; }), false),
        Builder(C::EdgeDilate, "Edge Dilate", K::Int, 0)
            .range(0, 7)
            .slider(Tab::Interact, 0)
            .to(tuning([](auto& t) -> auto& { return t.mask.dilate; }), false),
        Builder(C::TempSmooth, "Temp. Smooth", K::Float, 0.0)
            .range(0.0, 0.85)
            .slider(Tab::Interact, 2)
            .to(tuning([](auto& t) -> auto& { return t.mask.smooth; }), false),
        Builder(C::HorizShift, "Horiz. Shift", K::Int, 0)
            .range(-4, 4)
            .slider(Tab::Interact, 0)
            .to(tuning([](auto& t) -> auto& { return t.mask_shift_x; }), false),
        Builder(C::FaceBlurRes, "Face_Blur_Res", K::Int, 12)
            .range(4, 30)
            .slider(Tab::Interact, 0)
            .label("Block size")
            .to(number(
                    &In::face_blur, [](auto& x) -> auto& { return x.face_blur_res; }),
                false),
        Builder(C::FaceBlurScale, "Face_Blur_Scale", K::Float, 1.0)
            .range(0.5, 2.0)
            .slider(Tab::Interact, 2)
            .label("Size")
            .to(number(
                    &In::face_blur, [](auto& x) -> auto& { return x.face_blur_scale; }),
                false),
        Builder(C::EyeColorScale, "Eye_Color_Scale", K::Float, 1.0)
            .range(0.75, 1.25)
            .slider(Tab::Interact, 2)
            .label("Size")
            .to(number(
                    &In::eye_colour, [](auto& x) -> auto& { return x.eye_color_scale; }),
                false),
        Builder(C::CustomFilterAlpha, "Custom_Filter_Alpha", K::Float, 1.0)
            .range(0.0, 1.0)
            .slider(Tab::Interact, 2)
            .to(number(
                    &In::custom_filters,
                    [](auto& x) -> auto& { return x.custom_filter_alpha_val; }),
                false),
        Builder(C::VideoFilterAlpha, "Video_Filter_Alpha", K::Float, 1.0)
            .range(0.0, 1.0)
            .slider(Tab::Interact, 2)
            .to(number(
                    &In::video, [](auto& x) -> auto& { return x.video_filter_alpha_val; }),
                false),
        // 3D tab: the face mask's rows. Dragging the offset right brings the
        // mask nearer.
        Builder(C::FaceMaskOffsetZ, "Face_Mask_Offset_Z", K::Float, 0.0)
            .range(-10.0, 10.0)
            .slider(Tab::Utils3d, 1, Widget::Reversed)
            .label("Offset-Z:")
            .to(number(&In::face_mask, [](auto& m) -> auto& { return m.face_mask_offset_z; }), false),
        Builder(C::FaceMaskOffsetFace, "Face_Mask_Offset_Face", K::Float, 0.0)
            .range(-24.0, 24.0)
            .slider(Tab::Utils3d, 1)
            .label("Offset-Face:")
            .to(number(&In::face_mask, [](auto& m) -> auto& { return m.face_mask_offset_face; }), false),
        Builder(C::FaceMaskScale, "Face_Mask_Scale", K::Float, 1.0)
            .range(0.2, 10.0)
            .slider(Tab::Utils3d, 2)
            .label("Mask Scale:")
            .to(number(&In::face_mask, [](auto& m) -> auto& { return m.face_mask_scale; }), false),
        Builder(C::FaceMaskAlpha, "Face_Mask_Alpha", K::Float, 1.0)
            .range(0.1, 1.0)
            .slider(Tab::Utils3d, 2)
            .label("Mask Transparency:")
            .to(number(&In::face_mask, [](auto& m) -> auto& { return m.face_mask_alpha; }), false),
        Builder(C::EdgeThick, "Edge Thick", K::Int, 1)
            .range(1, 8)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Creative)
            .to(number(
                    &In::subject_edges, [](auto& x) -> auto& { return x.edge_thick; }),
                false)
            .widget(Widget::Slider)
            .steps(7)
            .decimals(0),
        // The creative tab's values that are never stored: their keys name
        // them here only, no reader takes them from a document.
        Builder(C::CubicWidth, "Cubic Width", K::Int, 0)
            .range(0, 50)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Creative)
            .to(number(
                    &In::subject, [](auto& x) -> auto& { return x.gap_width; }),
                false)
            .widget(Widget::Slider)
            .decimals(0),
        Builder(C::EdgeBwAlpha, "Edge B&W Alpha", K::Float, 1.0)
            .range(0.0, 1.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Creative)
            .to(number(
                    &In::subject_edges, [](auto& x) -> auto& { return x.edge_subj_bw_alpha; }),
                false)
            .widget(Widget::Slider)
            .decimals(2),
        Builder(C::EdgeBw, "Edge B&W", K::Flag, false)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Creative)
            .to(flag(
                    &In::subject_edges, [](auto& x) -> auto& { return x.edge_subj_bw; }),
                false)
            .widget(Widget::Check),
        Builder(C::EdgeInvert, "Edge Invert", K::Flag, false)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Creative)
            .to(flag(
                    &In::subject_edges, [](auto& x) -> auto& { return x.edge_subj_invert; }),
                false)
            .widget(Widget::Check),
        Builder(C::MeshFrozen, "Mesh Frozen", K::Flag, false)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Creative)
            .to(flag(
                    &In::mesh_edges, [](auto& x) -> auto& { return x.mesh_frozen; }),
                false),
        // Full: the mesh over the subject; Edge: added everywhere.
        Builder(C::MeshFull, "Mesh Full", K::Flag, false)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Creative)
            .to(flag(
                    &In::mesh_edges, [](auto& x) -> auto& { return x.mesh_rendering_mode_full; }),
                false)
            .widget(Widget::Check),
        // The edge detector the Edge Subject group draws with.
        Builder(C::EdgeMethod, "Edge Method", K::Choice, "Canny")
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Creative)
            .choices({"Canny", "Sobel", "Scharr", "Laplacian"})
            .to(field<render::inputs::SubjectEdges>(
                    &In::subject_edges, [](auto& e) -> auto& { return e.edge_method; },
                    [](const Json& v) { return text_of(v); },
                    [](const std::string& m, const HeldForms&, Control) { return Json(m); }),
                false),
        // The polygon mesh's colour, blue first; the tab's dialog picks it.
        Builder(C::MeshColor, "Mesh Color", K::Colour, Json::array({234, 58, 2}))
            .range(0, 255)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Creative)
            .to(bgr(&In::mesh_edges, [](auto& m) -> auto& { return m.mesh_color_bgr; }), false),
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
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.scale; }), false),
        Builder(C::ObjAlpha, "Object Transparency", K::Float, 1.0)
            .range(0.0, 1.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(1)
            .label("Object transparency:")
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.alpha; }), false),
        Builder(C::ObjRotateSpeed, "Rotate Speed", K::Float, 0.0)
            .range(0.0, 0.7)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(2)
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.rotate_speed; }), false),
        Builder(C::ObjX, "Object X", K::Float, 0.0)
            .range(-20.0, 20.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(1)
            .label("X Axis")
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.position.x; }), false),
        Builder(C::ObjY, "Object Y", K::Float, 0.0)
            .range(-20.0, 20.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(1)
            .label("Y Axis")
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.position.y; }), false),
        Builder(C::ObjZ, "Object Z", K::Float, -5.0)
            .range(-50.0, 10.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(1)
            .label("Z Axis")
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.position.z; }), false),
        Builder(C::ObjPitch, "Object Pitch", K::Float, 0.0)
            .range(-180.0, 180.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(1)
            .label("Pitch")
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.rotation.x; }), false),
        Builder(C::ObjYaw, "Object Yaw", K::Float, 0.0)
            .range(-180.0, 180.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(1)
            .label("Yaw")
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.rotation.y; }), false),
        Builder(C::ObjRoll, "Object Roll", K::Float, 0.0)
            .range(-180.0, 180.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(1)
            .label("Roll")
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.rotation.z; }), false),
        Builder(C::ObjLightX, "Light X", K::Float, 10.0)
            .range(-50.0, 50.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(1)
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.light.x; }), false),
        Builder(C::ObjLightY, "Light Y", K::Float, 10.0)
            .range(-50.0, 50.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(1)
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.light.y; }), false),
        Builder(C::ObjLightZ, "Light Z", K::Float, 10.0)
            .range(-50.0, 50.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Utils3d)
            .widget(Widget::Slider)
            .decimals(1)
            .to(number(&In::scene_object, [](auto& s) -> auto& { return s.light.z; }), false),
    };
    for (size_t i = 0; i < v.size(); ++i)
        if (static_cast<size_t>(v[i].id) != i)
            throw std::logic_error(std::string("control declared out of order: ") + v[i].key);
    if (v.size() != static_cast<size_t>(Control::Count))
        throw std::logic_error("a control has no declaration");
    return v;
}

bool is_real(const Json& v) {
    return v.is_number() && std::isfinite(v.get<double>());
}

// A number in the form of the value it came from: integers stay integers
// while whole, real numbers stay real.
Json in_form_of(const Json& source, double v) {
    if (source.is_number_integer() && v == std::trunc(v) && std::fabs(v) < 9e15)
        return static_cast<long long>(v);
    return v;
}

Json read_colour(const Json& v, const ValueRule& d, bool& ok) {
    ok = v.is_array() && v.size() == 3;
    if (ok)
        for (const auto& c : v)
            ok = ok && is_real(c);
    if (!ok)
        return d.fallback;
    Json out = Json::array();
    const bool fractions = d.hi <= 1.0;
    for (const auto& c : v) {
        const double x = std::clamp(c.get<double>(), d.lo, d.hi);
        if (fractions)
            out.push_back(x);
        else
            out.push_back(static_cast<int>(std::trunc(x)));
    }
    return out;
}

} // namespace

EdgeColour edge_colour_of(const Json& v) {
    if (auto bgr = parse_hex_colour_bgr(v))
        return {text_of(v), *bgr};
    return {"#ADADAD", {173, 173, 173}};
}

const std::vector<ControlDecl>& control_decls() {
    static const std::vector<ControlDecl> decls = make_decls();
    return decls;
}

const ControlDecl& decl(Control id) {
    return control_decls().at(static_cast<size_t>(id));
}

const char* key_of(Control id) {
    return decl(id).key;
}

const ControlDecl* find_decl(std::string_view key) {
    for (const auto& d : control_decls())
        if (key == d.key)
            return &d;
    return nullptr;
}

StoredValue read_stored(const Json& doc, const ValueRule& d, const BadValueReport& report) {
    if (!doc.is_object())
        return {d.fallback, StoredValue::Absent};
    auto it = doc.find(d.key);
    if (it == doc.end() || it->is_null())
        return {d.fallback, StoredValue::Absent};
    const Json& v = *it;
    auto bad = [&](const char* why) {
        if (report)
            report(d.key, why, default_text(d.fallback));
        return StoredValue{d.fallback, StoredValue::Bad};
    };
    auto ok = [](Json out) { return StoredValue{std::move(out), StoredValue::Read}; };
    switch (d.kind) {
    case Kind::Int:
    case Kind::Float: {
        auto n = to_number(v);
        if (!n)
            return bad("is not a number");
        // Text and flags take the default's form; numbers keep their own.
        const Json& form = v.is_number() ? v : d.fallback;
        if (*n < d.lo || *n > d.hi) {
            if (d.out_of_range == OutOfRange::Reject)
                return bad("is out of range");
            return ok(in_form_of(form, std::clamp(*n, d.lo, d.hi)));
        }
        if (!v.is_number())
            return ok(in_form_of(form, *n));
        return ok(v);
    }
    case Kind::Flag:
        if (!to_flag(v))
            return bad("is not true or false");
        return ok(v);
    case Kind::Text:
    case Kind::Path:
    case Kind::Choice:
        if (!v.is_string())
            return bad("is not a text");
        return ok(v);
    case Kind::Colour: {
        bool good = false;
        Json out = read_colour(v, d, good);
        if (!good)
            return bad("is not a list of three numbers");
        return ok(std::move(out));
    }
    case Kind::Map:
        if (!v.is_object())
            return bad("is not an object");
        return ok(v);
    }
    return {d.fallback, StoredValue::Absent};
}

ValueRule rule_of(const ControlDecl& d) {
    ValueRule r;
    r.key = d.key;
    r.kind = d.kind;
    r.fallback = d.fallback;
    r.lo = d.lo;
    r.hi = d.hi;
    r.out_of_range = d.out_of_range;
    return r;
}

Json read_control(const Json& doc, const ValueRule& d, const BadValueReport& report) {
    return read_stored(doc, d, report).value;
}

double number_of(const Json& v) {
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    return v.is_number() ? v.get<double>() : 0.0;
}

bool flag_of(const Json& v) {
    return to_flag(v).value_or(false);
}

std::string text_of(const Json& v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::array<int, 3> bgr_of(const Json& v) {
    std::array<int, 3> out{};
    for (size_t i = 0; i < 3 && v.is_array() && i < v.size(); ++i)
        out[i] = static_cast<int>(number_of(v[i]));
    return out;
}

std::array<double, 3> fractions_of(const Json& v) {
    std::array<double, 3> out{};
    for (size_t i = 0; i < 3 && v.is_array() && i < v.size(); ++i)
        out[i] = number_of(v[i]);
    return out;
}

void HeldForms::note(Control id, const Json& read_value) {
    read_[id] = read_value;
}

Json HeldForms::last_read(Control id) const {
    auto it = read_.find(id);
    return it == read_.end() ? decl(id).fallback : it->second;
}

Json HeldForms::number(Control id, double v) const {
    const Json form = last_read(id);
    if (form.is_number_float() || !std::isfinite(v))
        return v;
    return in_form_of(Json(0), v);
}

Json HeldForms::flag(Control id, bool on) const {
    if (last_read(id).is_boolean())
        return on;
    return on ? 1 : 0;
}

const ValueRule& profile_auto_exp() {
    static const ValueRule rule = [] {
        ValueRule r;
        r.key = "AutoExp";
        r.kind = Kind::Flag;
        r.fallback = true;
        return r;
    }();
    return rule;
}

ControlReader::ControlReader(const Json& doc, HeldForms* forms, BadValueReport report)
    : doc_(doc), forms_(forms), report_(report ? std::move(report) : console_report()) {}

Json ControlReader::value(Control id) const {
    Json v = read_control(doc_, decl(id), report_);
    if (forms_)
        forms_->note(id, v);
    return v;
}

} // namespace lumivane::settings
