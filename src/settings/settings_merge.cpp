/*
 * Merges an imported settings document into the saved one and makes the copy meant for export.
 * Both directions use the same local_only_keys list, so a trust decision neither arrives with an
 * import nor leaves with an export. merge_settings edits `saved` in place through an ObjectIndex
 * and goes one level deeper for the per-camera maps.
 */
#include "settings/settings_merge.h"

#include "settings/controls.h"
#include "settings/object_index.h"

#include <algorithm>
#include <stdexcept>

namespace lumivane::settings {

namespace {
bool contains(const std::vector<std::string>& names, const std::string& key) {
    return std::find(names.begin(), names.end(), key) != names.end();
}
} // namespace

const std::vector<std::string>& local_only_keys() {
    static const std::vector<std::string> keys = {key_of(Control::ScriptTrustAccepted),
                                                  key_of(Control::QandTrustAccepted)};
    return keys;
}

const std::vector<std::string>& per_camera_keys() {
    static const std::vector<std::string> keys = {key_of(Control::CameraProfiles),
                                                  key_of(Control::InterrogationResults)};
    return keys;
}

void merge_settings(Json& saved, const Json& incoming) {
    // Checked before `saved` is touched, so a refused import leaves it as it was.
    if (!incoming.is_object())
        throw std::invalid_argument(std::string("settings must be a JSON object, not ") +
                                    incoming.type_name());
    if (!saved.is_object())
        saved = Json::object();
    ObjectIndex members(saved);
    for (const auto& [key, value] : incoming.items()) {
        if (contains(local_only_keys(), key))
            continue;
        if (contains(per_camera_keys(), key) && value.is_object()) {
            Json& stored = members[key];
            if (!stored.is_object())
                stored = Json::object();
            // With cameras A and B stored and B and C imported, A stays, B is replaced whole and C
            // is added.
            for (const auto& [cam, entry] : value.items())
                stored[cam] = entry;
            continue;
        }
        members[key] = value;
    }
}

Json settings_for_export(const Json& saved) {
    Json out = saved;
    // Erasing by key throws on a value that is not an object; erasing an absent key does nothing.
    if (out.is_object())
        for (const auto& key : local_only_keys())
            out.erase(key);
    return out;
}

} // namespace lumivane::settings
