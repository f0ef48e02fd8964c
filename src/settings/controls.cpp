#include "settings/controls.h"

#include "settings/lenient_reader.h"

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
    Builder& feeds(Feed f, bool produced = true) {
        d.feeds = f;
        d.produced = produced;
        return *this;
    }
    Builder& decimals(int n) {
        d.decimals = n;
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

std::vector<ControlDecl> make_decls() {
    const Json obj = Json::object();
    std::vector<ControlDecl> v = {
        Builder(C::InterrogationResults, "Interrogation_Results", K::Map, obj)
            .apply(OnApply::Special)
            .feeds(Feed::InterrogationResults),
        // The slider keys are written here, in registry order.
        Builder(C::PerformanceMode, "Performance_Mode", K::Flag, true)
            .save(OnSave::Required)
            .apply(OnApply::WhenNamed)
            .shown(Tab::Footer, 1),
        Builder(C::AiW, "AI_W", K::Int, 640).save(OnSave::Required).apply(OnApply::No),
        Builder(C::AiH, "AI_H", K::Int, 360).save(OnSave::Required).apply(OnApply::No),
        Builder(C::Filters, "filters", K::Map, obj).apply(OnApply::Special).feeds(Feed::Filters),
        Builder(C::Mirror, "Mirror", K::Flag, false).shown(Tab::Camera).feeds(Feed::Mirror),
        Builder(C::CamIndex, "CamIndex", K::Int, 0)
            .range(0, 1'000'000)
            .apply(OnApply::No)
            .feeds(Feed::CamIndex),
        Builder(C::CamName, "CamName", K::Text, "").apply(OnApply::No).feeds(Feed::CamName),
        Builder(C::BroadcastMode, "Broadcast_Mode", K::Choice, "Virtual Cam")
            .apply(OnApply::WhenNamed)
            .shown(Tab::Header, 1)
            .choices({"Virtual Cam", "Spout"}),
        Builder(C::HistLog, "Hist_Log", K::Flag, false).shown(Tab::Camera).feeds(Feed::HistLog),
        Builder(C::GuiGeometry, "GUI_Geometry", K::Text, "")
            .apply(OnApply::No)
            .shown(Tab::Window)
            .feeds(Feed::WindowGeometry),
        Builder(C::VideoGuiGeometry, "Video_GUI_Geometry", K::Text, "")
            .apply(OnApply::No)
            .feeds(Feed::VideoGeometry),
        Builder(C::LoadedVideoPath, "Loaded_Video_Path", K::Path, "").apply(OnApply::No),
        Builder(C::RecPath, "Rec_Path", K::Path, "").apply(OnApply::No),
        Builder(C::VideoFlip, "Video_Flip", K::Flag, false).feeds(Feed::VideoFlip, false),
        Builder(C::FaceMaskPath, "Face_Mask_Path", K::Path, "").apply(OnApply::No),
        Builder(C::FaceMaskApply, "Face_Mask_Apply", K::Flag, false)
            .apply(OnApply::No)
            .feeds(Feed::FaceMaskActive),
        Builder(C::FaceMaskColor, "Face_Mask_Color", K::Colour, Json::array({0.12, 0.4, 0.55}))
            .range(0, 1)
            .shown(Tab::Utils3d)
            .feeds(Feed::FaceMaskColour),
        Builder(C::FaceMaskCull, "Face_Mask_Cull", K::Flag, true)
            .shown(Tab::Utils3d)
            .feeds(Feed::FaceMaskCull),
        Builder(C::ObjectColor, "Object_Color", K::Colour, Json::array({0.169, 0.522, 0.686}))
            .range(0, 1)
            .shown(Tab::Utils3d)
            .feeds(Feed::ObjectColour),
        Builder(C::BrbTextColor, "BRB_Text_Color", K::Colour, Json::array({144, 255, 144}))
            .range(0, 255)
            .shown(Tab::Interact)
            .feeds(Feed::BrbTextColor),
        Builder(C::BrbTextSize, "BRB_Text_Size", K::Float, 24.0)
            .range(0, kInf)
            .shown(Tab::Interact)
            .feeds(Feed::BrbTextSize),
        // Written from `qt_presets` once it exists, else kept as stored.
        Builder(C::QtPreset0, "QT_Preset_0", K::Text, "Be right back...")
            .save(OnSave::Kept)
            .feeds(Feed::QtPreset),
        Builder(C::QtPreset1, "QT_Preset_1", K::Text, "Hang on, fixing Audio")
            .save(OnSave::Kept)
            .feeds(Feed::QtPreset),
        Builder(C::QtPreset2, "QT_Preset_2", K::Text, "I'm not getting your Audio")
            .save(OnSave::Kept)
            .feeds(Feed::QtPreset),
        Builder(C::QtPreset3, "QT_Preset_3", K::Text, "").save(OnSave::Kept).feeds(Feed::QtPreset),
        Builder(C::NodeEditorGeometry, "Node_Editor_Geometry", K::Text, "").apply(OnApply::No),
        Builder(C::BgPath, "BG_Path", K::Path, "").shown(Tab::Backgrounds).feeds(Feed::BgPath),
        Builder(C::BgApply, "BG_Apply", K::Flag, false)
            .shown(Tab::Backgrounds)
            .feeds(Feed::BgActive),
        Builder(C::BgPanX, "BG_Pan_X", K::Int, 0).range(-kPixels, kPixels).feeds(Feed::BgPanX),
        Builder(C::BgPanY, "BG_Pan_Y", K::Int, 0).range(-kPixels, kPixels).feeds(Feed::BgPanY),
        Builder(C::BgScaleX, "BG_Scale_X", K::Float, 1.0).range(0.1, 100).feeds(Feed::BgScaleX),
        Builder(C::BgScaleY, "BG_Scale_Y", K::Float, 1.0).range(0.1, 100).feeds(Feed::BgScaleY),
        Builder(C::BgFlipH, "BG_Flip_H", K::Flag, false)
            .shown(Tab::Backgrounds)
            .feeds(Feed::BgFlipH),
        Builder(C::LogoPath, "Logo_Path", K::Path, "")
            .shown(Tab::Backgrounds)
            .feeds(Feed::LogoPath),
        Builder(C::LogoApply, "Logo_Apply", K::Flag, false)
            .shown(Tab::Backgrounds)
            .feeds(Feed::LogoActive),
        Builder(C::LogoX, "Logo_X", K::Float, 640)
            .range(-kPixels, kPixels)
            .save(OnSave::Kept)
            .feeds(Feed::LogoX),
        Builder(C::LogoY, "Logo_Y", K::Float, 360)
            .range(-kPixels, kPixels)
            .save(OnSave::Kept)
            .feeds(Feed::LogoY),
        Builder(C::LogoW, "Logo_W", K::Int, 188).range(1, kPixels).feeds(Feed::LogoW),
        // -1: the height follows the width and the logo's aspect ratio.
        Builder(C::LogoH, "Logo_H", K::Int, -1).range(-1, kPixels).feeds(Feed::LogoH),
        Builder(C::OverlayPath, "Overlay_Path", K::Path, "")
            .shown(Tab::Backgrounds)
            .feeds(Feed::OverlayPath),
        Builder(C::OverlayApply, "Overlay_Apply", K::Flag, false)
            .shown(Tab::Backgrounds)
            .feeds(Feed::OverlayActive),
        Builder(C::OverlayX, "Overlay_X", K::Float, 640)
            .range(-kPixels, kPixels)
            .save(OnSave::Kept)
            .feeds(Feed::OverlayX),
        Builder(C::OverlayY, "Overlay_Y", K::Float, 360)
            .range(-kPixels, kPixels)
            .save(OnSave::Kept)
            .feeds(Feed::OverlayY),
        Builder(C::OverlayW, "Overlay_W", K::Int, 0).range(0, kPixels).feeds(Feed::OverlayW),
        Builder(C::OverlayH, "Overlay_H", K::Int, 0).range(0, kPixels).feeds(Feed::OverlayH),
        Builder(C::EyeColorBgr, "Eye_Color_BGR", K::Colour, Json::array({255, 230, 100}))
            .range(0, 255)
            .shown(Tab::Interact)
            .feeds(Feed::EyeColour),
        Builder(C::EdgeColorHex, "Edge_Color_Hex", K::Text, "#ADADAD")
            .shown(Tab::Creative)
            .feeds(Feed::EdgeColour),
        Builder(C::EdgeSigma, "Edge Sigma", K::Float, 1.5)
            .range(0.0, 5.0)
            .save(OnSave::Kept)
            .apply(OnApply::Applied)
            .shown(Tab::Creative, 1)
            .feeds(Feed::EdgeSigma)
            .decimals(1),
        Builder(C::EdgeSmooth, "Edge Smooth", K::Float, 0.5)
            .range(0.0, 0.95)
            .save(OnSave::Kept)
            .apply(OnApply::Applied)
            .shown(Tab::Creative, 2)
            .feeds(Feed::EdgeSmooth)
            .decimals(2),
        Builder(C::EdgeMin, "Edge Min", K::Float, 50.0)
            .range(0.0, 255.0)
            .save(OnSave::Kept)
            .apply(OnApply::Applied)
            .shown(Tab::Creative, 3)
            .feeds(Feed::EdgeMin)
            .decimals(0),
        Builder(C::EdgeMax, "Edge Max", K::Float, 150.0)
            .range(0.0, 255.0)
            .save(OnSave::Kept)
            .apply(OnApply::Applied)
            .shown(Tab::Creative, 4)
            .feeds(Feed::EdgeMax)
            .decimals(0),
        Builder(C::EdgeAlpha, "Edge Alpha", K::Float, 1.0)
            .range(0.0, 1.0)
            .save(OnSave::Kept)
            .apply(OnApply::Applied)
            .shown(Tab::Creative, 5)
            .feeds(Feed::EdgeAlpha)
            .decimals(2),
        Builder(C::CameraProfiles, "Camera_Profiles", K::Map, obj)
            .save(OnSave::Kept)
            .apply(OnApply::Special),
        Builder(C::CustomFilterDefaultOn, "Custom_Filter_Default_On", K::Flag, false)
            .save(OnSave::Kept)
            .apply(OnApply::No)
            .shown(Tab::Interact)
            .feeds(Feed::CustomFilterDefaultOn),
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
            .feeds(Feed::SoftZoom, false),
        Builder(C::EyeColorAlpha, "Eye_Color_Alpha", K::Float, 0.3)
            .range(0.0, 1.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Interact, 1)
            .feeds(Feed::EyeAlpha, false),
        Builder(C::LogoTransparency, "Logo Transparency", K::Float, 1.0)
            .range(0.0, 1.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Backgrounds, 3)
            .feeds(Feed::LogoAlpha, false),
        Builder(C::OverlayTransparency, "Overlay Transparency", K::Float, 1.0)
            .range(0.0, 1.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Backgrounds, 4)
            .feeds(Feed::OverlayAlpha, false),
        // The default lies beyond the slider: the histogram shows every bin
        // until the slider is moved.
        Builder(C::HistZoom, "Hist Zoom", K::Int, 255)
            .range(80, 220)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 9)
            .feeds(Feed::HistZoom, false)
            .decimals(0),
        // The camera tab's grade rows, written through the slider registry.
        Builder(C::BodyBright, "Body Bright", K::Float, 1.15)
            .range(0.5, 2.5)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 1)
            .feeds(Feed::BodyBright, false),
        Builder(C::BodyContrast, "Body Contrast", K::Float, 1.0)
            .range(0.5, 2.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 2)
            .feeds(Feed::BodyContrast, false),
        Builder(C::BodyGamma, "Body Gamma", K::Float, 1.0)
            .range(0.1, 3.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 3)
            .feeds(Feed::BodyGamma, false),
        Builder(C::BodyColorBal, "Body Color Bal", K::Int, 0)
            .range(-30, 30)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 4)
            .feeds(Feed::BodyBalance, false)
            .decimals(0),
        Builder(C::BodySaturation, "Body Saturation", K::Float, 1.0)
            .range(0.0, 3.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 5)
            .feeds(Feed::BodySat, false),
        Builder(C::BgBrightness, "BG Brightness", K::Float, 1.0)
            .range(0.0, 5.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 6)
            .feeds(Feed::LiveBgBright, false),
        Builder(C::BgContrast, "BG Contrast", K::Float, 1.0)
            .range(0.5, 1.5)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 7)
            .feeds(Feed::LiveBgContrast, false),
        Builder(C::BgSaturation, "BG Saturation", K::Float, 1.0)
            .range(0.0, 3.0)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Camera, 8)
            .feeds(Feed::LiveBgSat, false),
        Builder(C::MinEdge, "Min Edge", K::Int, 10)
            .range(3, 40)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Creative, 6)
            .feeds(Feed::MeshEdgeMin, false)
            .decimals(0),
        Builder(C::MaxEdge, "Max Edge", K::Int, 30)
            .range(3, 40)
            .save(OnSave::NotSaved)
            .apply(OnApply::BySlider)
            .shown(Tab::Creative, 7)
            .feeds(Feed::MeshEdgeMax, false)
            .decimals(0),
        Builder(C::HideIntroPopup, "Hide_Intro_Popup", K::Flag, false)
            .save(OnSave::NotSaved)
            .apply(OnApply::No)
            .shown(Tab::Window),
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
