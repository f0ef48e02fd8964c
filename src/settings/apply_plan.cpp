#include "settings/apply_plan.h"

#include "common/pynum.h"
#include "settings/lenient_reader.h"

#include <algorithm>
#include <cmath>

namespace lumivane::settings {

namespace {

std::string num_text(double v) {
    return common::py::repr(v);
}

// The shared lenient reader, plus the two forms only an applied document
// uses: numbers held as text and colours of three fractions.
class Reader {
public:
    Reader(const Json& doc, const BadValueReport& report)
        : doc_(doc.is_object() ? doc : empty()), lenient_(doc_, "Settings: "), report_(report) {
        // The lenient reader only flags a bad value; the report names it.
        lenient_.set_sink([this](const std::string&) { rejected_ = true; });
    }
    Reader(const Reader&) = delete;

    const Json* find(const char* key) const {
        auto it = doc_.find(key);
        return it == doc_.end() || it->is_null() ? nullptr : &*it;
    }
    bool has(const char* key) const { return find(key) != nullptr; }

    void bad(const char* key, const char* why, const std::string& fallback) const {
        if (report_)
            report_(key, why, fallback);
    }

    bool flag(const char* key, bool def) const {
        bool v = lenient_.get_bool(key, def);
        passed_on(key, "is not true or false", def ? "true" : "false");
        return v;
    }
    // Texts that hold a number count, as the sliders take them.
    double number(const char* key, double def, double lo = -INFINITY, double hi = INFINITY) const {
        const Json* v = find(key);
        if (v && v->is_string())
            if (auto d = to_number(*v))
                return std::clamp(*d, lo, hi);
        double out = lenient_.get_number(key, def, lo, hi);
        passed_on(key, "is not a number", num_text(def));
        return out;
    }
    std::string text(const char* key, const std::string& def) const {
        std::string out = lenient_.get_string(key, def);
        passed_on(key, "is not a text", Json(def).dump());
        return out;
    }
    std::array<int, 3> bgr(const char* key, const std::array<int, 3>& def) const {
        auto out = lenient_.get_color(key, def);
        passed_on(key, "is not a list of three numbers", Json(def).dump());
        return out;
    }
    std::array<double, 3> fractions(const char* key, const std::array<double, 3>& def) const {
        const Json* v = find(key);
        if (!v)
            return def;
        if (!triple_of_numbers(*v)) {
            std::string fallback = "[";
            for (size_t i = 0; i < 3; ++i)
                fallback += (i ? ", " : "") + num_text(def[i]);
            bad(key, "is not a list of three numbers", fallback + "]");
            return def;
        }
        std::array<double, 3> out{};
        for (size_t i = 0; i < 3; ++i)
            out[i] = std::clamp((*v)[i].get<double>(), 0.0, 1.0);
        return out;
    }

private:
    static const Json& empty() {
        static const Json e = Json::object();
        return e;
    }
    static bool triple_of_numbers(const Json& v) {
        if (!v.is_array() || v.size() != 3)
            return false;
        for (const auto& c : v)
            if (!c.is_number() || !to_number(c))
                return false;
        return true;
    }

    void passed_on(const char* key, const char* why, const std::string& fallback) const {
        if (rejected_)
            bad(key, why, fallback);
        rejected_ = false;
    }

    const Json& doc_;
    LenientReader lenient_;
    BadValueReport report_;
    mutable bool rejected_ = false;
};

} // namespace

const std::array<EdgeValueRule, 5>& edge_value_rules() {
    static const std::array<EdgeValueRule, 5> rules{{
        {"Edge Sigma", 1.5, 0.0, 5.0, 1},
        {"Edge Smooth", 0.5, 0.0, 0.95, 2},
        {"Edge Min", 50.0, 0.0, 255.0, 0},
        {"Edge Max", 150.0, 0.0, 255.0, 0},
        {"Edge Alpha", 1.0, 0.0, 1.0, 2},
    }};
    return rules;
}

std::optional<double> slider_value(const Json& merged, const std::string& key,
                                   const BadValueReport& report) {
    if (!merged.is_object())
        return std::nullopt;
    auto it = merged.find(key);
    if (it == merged.end())
        return std::nullopt;
    auto d = to_number(*it);
    if (!d) {
        if (report)
            report(key, "is not a number", "(the slider keeps its value)");
        return std::nullopt;
    }
    return common::py::round(*d, 2);
}

ApplyPlan make_apply_plan(const Json& merged, const Json& applied,
                          const std::vector<std::string>& default_filters,
                          const BadValueReport& report) {
    Reader m(merged, report), a(applied, report);
    ApplyPlan p;
    p.mirror = m.flag("Mirror", false);
    if (a.has("Performance_Mode"))
        p.performance_on = a.flag("Performance_Mode", true);
    if (a.has("Broadcast_Mode"))
        p.output = output_switches_for(a.text("Broadcast_Mode", "Virtual Cam"));

    // Effect switches: the applied map; none anywhere: all off; else as they are.
    const Json* loaded = a.find("filters");
    if (loaded && !loaded->is_object()) {
        a.bad("filters", "is not a map of effect switches", "(the switches stay as they are)");
        loaded = nullptr;
    }
    if (loaded || !m.has("filters")) {
        std::vector<std::pair<std::string, bool>> items;
        if (loaded) {
            for (const auto& [name, value] : loaded->items()) {
                auto f = to_flag(value);
                if (!f)
                    a.bad(("filters/" + name).c_str(), "is not on or off", "false");
                items.emplace_back(name, f.value_or(false));
            }
        }
        for (const auto& name : default_filters)
            if (std::none_of(items.begin(), items.end(),
                             [&](auto& kv) { return kv.first == name; }))
                items.emplace_back(name, false);
        p.filters = std::move(items);
    }

    p.hist_log = m.flag("Hist_Log", false);
    p.face_mask_cull = m.flag("Face_Mask_Cull", true);
    p.face_mask_color = m.fractions("Face_Mask_Color", p.face_mask_color);
    p.obj_color = m.fractions("Object_Color", p.obj_color);
    p.brb_text_color_bgr = m.bgr("BRB_Text_Color", p.brb_text_color_bgr);
    p.brb_text_size = m.number("BRB_Text_Size", 24.0, 0.0, INFINITY);
    static const char* preset_keys[] = {"QT_Preset_0", "QT_Preset_1", "QT_Preset_2", "QT_Preset_3"};
    for (int i = 0; i < 4; ++i)
        p.qt_presets[i] = m.text(preset_keys[i], p.qt_presets[i]);
    p.eye_color_bgr = m.bgr("Eye_Color_BGR", p.eye_color_bgr);

    p.edge_color_hex = m.text("Edge_Color_Hex", "#ADADAD");
    if (const Json* hex = m.find("Edge_Color_Hex")) {
        if (auto bgr = parse_hex_colour_bgr(*hex))
            p.edge_color_bgr = *bgr;
        else if (hex->is_string())
            m.bad("Edge_Color_Hex", "is not #RRGGBB", "[173, 173, 173]");
    }
    for (size_t i = 0; i < edge_value_rules().size(); ++i) {
        const auto& r = edge_value_rules()[i];
        p.edge_values[i] = a.number(r.key, r.fallback, r.lo, r.hi);
    }

    auto& bg = p.background;
    bg.path = m.text("BG_Path", "");
    bg.pan_x = m.number("BG_Pan_X", 0);
    bg.pan_y = m.number("BG_Pan_Y", 0);
    bg.scale_x = m.number("BG_Scale_X", 1.0, 0.01, 100.0);
    bg.scale_y = m.number("BG_Scale_Y", 1.0, 0.01, 100.0);
    bg.flip_h = m.flag("BG_Flip_H", false);
    bg.apply = m.flag("BG_Apply", false);

    p.logo.path = m.text("Logo_Path", "");
    p.logo.x = m.number("Logo_X", 640);
    p.logo.y = m.number("Logo_Y", 360);
    p.logo.w = m.number("Logo_W", 188, 1, INFINITY);
    p.logo.h = m.number("Logo_H", -1, -1, INFINITY);
    p.logo.apply = m.flag("Logo_Apply", false);

    p.overlay.path = m.text("Overlay_Path", "");
    p.overlay.x = m.number("Overlay_X", 640);
    p.overlay.y = m.number("Overlay_Y", 360);
    p.overlay.w = m.number("Overlay_W", 0, 0, INFINITY);
    p.overlay.h = m.number("Overlay_H", 0, 0, INFINITY);
    p.overlay.apply = m.flag("Overlay_Apply", false);

    p.video_flip = m.flag("Video_Flip", false);
    return p;
}

} // namespace lumivane::settings
