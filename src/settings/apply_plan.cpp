/*
 * Turns a merged and an applied settings document into one ApplyPlan that the caller can carry
 * out. make_apply_plan walks a fixed control order, and each control's declaration decides which
 * document its value comes from. A few controls also fill extra fields of the plan along the way,
 * and the effect switches are worked out in the middle of that walk. slider_value stands apart and
 * reads one slider key at a time.
 */
#include "settings/apply_plan.h"

#include "common/pynum.h"

#include <algorithm>

namespace lumivane::settings {

namespace {

// The order a profile load sets the program in.
const std::vector<Control>& apply_order() {
    using C = Control;
    // Filters is not listed: its switches are read when the walk reaches BroadcastMode, so
    // dropping that entry would also leave the plan without filters.
    static const std::vector<Control> order = {
        C::Mirror,        C::PerformanceMode, C::BroadcastMode, C::HistLog,      C::FaceMaskCull,
        C::FaceMaskColor, C::ObjectColor,     C::BrbTextColor,  C::BrbTextSize,  C::QtPreset0,
        C::QtPreset1,     C::QtPreset2,       C::QtPreset3,     C::EyeColorBgr,  C::EdgeColorHex,
        C::EdgeSigma,     C::EdgeSmooth,      C::EdgeMin,       C::EdgeMax,      C::EdgeAlpha,
        C::BgPath,        C::BgPanX,          C::BgPanY,        C::BgScaleX,     C::BgScaleY,
        C::BgFlipH,       C::BgApply,         C::LogoPath,      C::LogoX,        C::LogoY,
        C::LogoW,         C::LogoH,           C::LogoApply,     C::OverlayPath,  C::OverlayX,
        C::OverlayY,      C::OverlayW,        C::OverlayH,      C::OverlayApply, C::VideoFlip,
    };
    return order;
}

// A key holding null counts as not named, the same as a missing key.
bool names(const Json& doc, const char* key) {
    if (!doc.is_object())
        return false;
    auto it = doc.find(key);
    return it != doc.end() && !it->is_null();
}

void read_filters(ApplyPlan& p, const Json& merged, const Json& applied,
                  const std::vector<std::string>& default_filters, const BadValueReport& report) {
    // The applied map; none anywhere: all off; else the running switches stay.
    const char* key = key_of(Control::Filters);
    const Json* loaded = names(applied, key) ? &applied[key] : nullptr;
    if (loaded && !loaded->is_object()) {
        if (report)
            report(key, "is not a map of effect switches", "(the switches stay as they are)");
        loaded = nullptr;
    }
    // With no usable map in the applied document but one named in the merged document, filters
    // stays nullopt. When neither names one, the code goes on with an empty list and every default
    // name ends up off.
    if (!loaded && names(merged, key))
        return;
    std::vector<std::pair<std::string, bool>> items;
    if (loaded) {
        for (const auto& [name, value] : loaded->items()) {
            auto f = to_flag(value);
            if (!f && report)
                report(std::string(key) + "/" + name, "is not on or off", "false");
            items.emplace_back(name, f.value_or(false));
        }
    }
    // Stored names come first and missing defaults follow as off. With defaults blur and glow, a
    // stored map of edge on and blur on gives edge on, blur on, glow off.
    for (const auto& name : default_filters)
        if (std::none_of(items.begin(), items.end(), [&](auto& kv) { return kv.first == name; }))
            items.emplace_back(name, false);
    p.filters = std::move(items);
}

} // namespace

// Returns a reference in either case, so the null result is a static that outlives the call. The
// search is linear over the values set so far.
const Json& ApplyPlan::value(Control id) const {
    static const Json none;
    for (const auto& [c, v] : values)
        if (c == id)
            return v;
    return none;
}

std::optional<double> slider_value(const Json& merged, const std::string& key,
                                   const BadValueReport& report) {
    ValueRule rule;
    rule.key = key.c_str();
    rule.kind = Kind::Float;
    rule.fallback = 0.0;
    const StoredValue v =
        read_stored(merged, rule, [&](std::string_view k, std::string_view why, std::string_view) {
            if (report)
                report(k, why, "(the slider keeps its value)");
        });
    // Absent and unusable values both end here, so the fallback of 0.0 is not handed out as if it
    // had been stored.
    if (!v.read())
        return std::nullopt;
    // For example, 0.125 becomes 0.12, since the half goes to the even digit.
    return common::py::round(number_of(v.value), 2);
}

ApplyPlan make_apply_plan(const Json& merged, const Json& applied,
                          const std::vector<std::string>& default_filters,
                          const BadValueReport& report) {
    ApplyPlan p;
    for (Control id : apply_order()) {
        const ControlDecl& d = decl(id);
        switch (d.on_apply) {
        case OnApply::Merged:
            p.values.emplace_back(id, read_control(merged, d, report));
            break;
        case OnApply::Applied:
            p.values.emplace_back(id, read_control(applied, d, report));
            break;
        case OnApply::WhenNamed:
            if (names(applied, d.key))
                p.values.emplace_back(id, read_control(applied, d, report));
            break;
        // Controls with another apply rule, such as BySlider, get no entry in values here.
        default:
            break;
        }
        // p.flag and p.text look the control up in p.values, so these steps must come after the
        // switch that stores it.
        if (id == Control::PerformanceMode && names(applied, d.key))
            p.performance_on = p.flag(id);
        if (id == Control::BroadcastMode && names(applied, d.key))
            p.output = output_switches_for(p.text(id));
        if (id == Control::BroadcastMode)
            read_filters(p, merged, applied, default_filters, report);
        // This colour comes from the merged document, even if the applied one does not name it.
        // Text that does not parse keeps the default 173, 173, 173 and is reported; a value that
        // is not text keeps it without a report from this step.
        if (id == Control::EdgeColorHex && names(merged, d.key)) {
            const Json& hex = merged[d.key];
            if (auto bgr = parse_hex_colour_bgr(hex))
                p.edge_color_bgr = *bgr;
            else if (hex.is_string() && report)
                report(d.key, "is not #RRGGBB", "[173, 173, 173]");
        }
    }
    return p;
}

} // namespace lumivane::settings
