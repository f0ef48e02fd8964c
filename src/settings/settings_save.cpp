#include "settings/settings_save.h"

#include "common/pynum.h"

#include <optional>
#include <stdexcept>

namespace lumivane::settings {

namespace {

enum class Missing { Default, Kept, Required };

struct KeyRule {
    const char* key;
    Missing missing;
    Json fallback;
};

const std::vector<KeyRule>& key_rules() {
    static const std::vector<KeyRule> rules = [] {
        auto def = [](const char* k, Json v) { return KeyRule{k, Missing::Default, std::move(v)}; };
        auto kept = [](const char* k) { return KeyRule{k, Missing::Kept, nullptr}; };
        auto req = [](const char* k) { return KeyRule{k, Missing::Required, nullptr}; };
        return std::vector<KeyRule>{
            def("Interrogation_Results", Json::object()),
            // the sliders go here
            req("Performance_Mode"),
            req("AI_W"),
            req("AI_H"),
            def("filters", Json::object()),
            def("Mirror", false),
            def("CamIndex", 0),
            def("CamName", ""),
            def("Broadcast_Mode", "Virtual Cam"),
            def("Hist_Log", false),
            def("GUI_Geometry", ""),
            def("Video_GUI_Geometry", ""),
            def("Loaded_Video_Path", ""),
            def("Rec_Path", ""),
            def("Video_Flip", false),
            def("Face_Mask_Path", ""),
            def("Face_Mask_Apply", false),
            def("Face_Mask_Color", Json::array({0.12, 0.4, 0.55})),
            def("Face_Mask_Cull", true),
            def("Object_Color", Json::array({0.169, 0.522, 0.686})),
            def("BRB_Text_Color", Json::array({144, 255, 144})),
            def("BRB_Text_Size", 24.0),
            kept("QT_Preset_0"),
            kept("QT_Preset_1"),
            kept("QT_Preset_2"),
            kept("QT_Preset_3"),
            def("Node_Editor_Geometry", ""),
            def("BG_Path", ""),
            def("BG_Apply", false),
            def("BG_Pan_X", 0),
            def("BG_Pan_Y", 0),
            def("BG_Scale_X", 1.0),
            def("BG_Scale_Y", 1.0),
            def("BG_Flip_H", false),
            def("Logo_Path", ""),
            def("Logo_Apply", false),
            kept("Logo_X"),
            kept("Logo_Y"),
            def("Logo_W", 188),
            def("Logo_H", -1),
            def("Overlay_Path", ""),
            def("Overlay_Apply", false),
            kept("Overlay_X"),
            kept("Overlay_Y"),
            def("Overlay_W", 0),
            def("Overlay_H", 0),
            def("Eye_Color_BGR", Json::array({255, 230, 100})),
            def("Edge_Color_Hex", "#ADADAD"),
            kept("Edge Sigma"),
            kept("Edge Smooth"),
            kept("Edge Min"),
            kept("Edge Max"),
            kept("Edge Alpha"),
            kept("Camera_Profiles"), // built below
            kept("Custom_Filter_Default_On"),
            def("Loaded_Qand_Path", ""),
        };
    }();
    return rules;
}

} // namespace

const std::vector<std::string>& save_key_order() {
    static const std::vector<std::string> order = [] {
        std::vector<std::string> out;
        for (const auto& r : key_rules())
            out.emplace_back(r.key);
        return out;
    }();
    return order;
}

Json build_saved_dict(const Json& saved, const SaveInput& in) {
    Json out = saved.is_object() ? saved : Json::object();
    const Json& produced = in.produced;
    bool sliders_done = false;
    for (const auto& rule : key_rules()) {
        const std::string key = rule.key;
        if (key == "Camera_Profiles") {
            Json profiles = out.contains(key) && out[key].is_object() ? out[key] : Json::object();
            const std::string cam =
                in.camera.cam_name.empty() ? "Default Camera" : in.camera.cam_name;
            if (in.camera.rows_built || !profiles.contains(cam)) {
                Json profile = Json::object();
                for (const auto& [prop, value] : in.camera.hw)
                    profile[prop] = value;
                profile["AutoExp"] = in.camera.auto_exp;
                profiles[cam] = std::move(profile);
            }
            out[key] = std::move(profiles);
        } else if (produced.contains(key)) {
            out[key] = produced[key];
        } else if (rule.missing == Missing::Required) {
            throw std::runtime_error("'" + key + "' has no value: the control panel is not built");
        } else if (rule.missing == Missing::Default && !out.contains(key)) {
            out[key] = rule.fallback;
        }
        if (!sliders_done) {
            // A key held by several rows is written once per row: the last one stands.
            for (const auto& [slider_key, value] : in.sliders)
                out[slider_key] = common::py::round(value, 2);
            sliders_done = true;
        }
    }
    if (produced.contains("Loaded_Qand_Path") || out.contains("Loaded_Qand_Path")) {
        Json& q = out["Loaded_Qand_Path"];
        if (!q.is_string())
            q = q.is_null() ? "" : q.dump();
    }
    return out;
}

} // namespace lumivane::settings
