/*
 * Builds the document a save writes, starting from a copy of the saved one so that keys outside
 * the save order survive. build_saved_dict walks save_order and settles each key from the produced
 * values, the stored document or the declared fallback; the camera profiles take their own path
 * through camera_profile_entry. New keys are appended as the walk reaches them, so that order also
 * shapes a fresh file.
 */
#include "settings/settings_save.h"

#include "common/pynum.h"
#include "settings/controls.h"

#include <optional>
#include <stdexcept>

namespace lumivane::settings {

const std::vector<std::string>& save_key_order() {
    static const std::vector<std::string> order = [] {
        std::vector<std::string> out;
        for (Control id : save_order())
            out.emplace_back(key_of(id));
        return out;
    }();
    return order;
}

Json camera_profile_entry(const CameraProfileInput& camera) {
    Json profile = Json::object();
    for (const auto& [prop, value] : camera.hw)
        profile[prop] = value;
    // Written after the rows, so it wins over a row with the same property name.
    profile[profile_auto_exp().key] = camera.auto_exp;
    return profile;
}

Json build_saved_dict(const Json& saved, const SaveInput& in) {
    Json out = saved.is_object() ? saved : Json::object();
    const Json& produced = in.produced;
    bool sliders_done = false;
    for (Control id : save_order()) {
        const ControlDecl& rule = decl(id);
        const std::string key = rule.key;
        if (rule.id == Control::CameraProfiles) {
            Json profiles = out.contains(key) && out[key].is_object() ? out[key] : Json::object();
            const std::string cam =
                in.camera.cam_name.empty() ? "Default Camera" : in.camera.cam_name;
            // Without built rows a stored profile is kept, but a camera that has none still gets
            // an entry.
            if (in.camera.rows_built || !profiles.contains(cam))
                profiles[cam] = camera_profile_entry(in.camera);
            out[key] = std::move(profiles);
        } else if (produced.contains(key)) {
            out[key] = produced[key];
        } else if (rule.on_save == OnSave::Required) {
            // Thrown even when `saved` holds the key: a required value must come from the running
            // program.
            throw std::runtime_error("'" + key + "' has no value: the control panel is not built");
        } else if (rule.on_save == OnSave::Default && !out.contains(key)) {
            out[key] = rule.fallback;
        }
        if (!sliders_done) {
            // A key held by several rows is written once per row: the last one stands.
            for (const auto& [slider_key, value] : in.sliders)
                out[slider_key] = common::py::round(value, 2);
            sliders_done = true;
        }
    }
    const char* qand = key_of(Control::LoadedQandPath);
    if (produced.contains(qand) || out.contains(qand)) {
        Json& q = out[qand];
        // The path is stored as text: null becomes an empty string and a number such as 5 becomes
        // "5".
        if (!q.is_string())
            q = q.is_null() ? "" : q.dump();
    }
    return out;
}

} // namespace lumivane::settings
