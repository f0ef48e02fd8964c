#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumivane::settings {

using Json = nlohmann::ordered_json;

// Keys that record a decision of this machine's user; an imported document
// never sets them.
const std::vector<std::string>& local_only_keys();

// Maps keyed by camera name: an import replaces only the cameras it names.
const std::vector<std::string>& per_camera_keys();

// Merges an imported settings document (a profile, or a package's
// "gui_settings") into `saved`: each key takes the imported value in place,
// new keys follow in their imported order, keys the import lacks stay. The
// local-only keys are skipped; the per-camera maps are merged per camera.
// Throws std::invalid_argument (and changes nothing) when `incoming` is not
// a JSON object.
void merge_settings(Json& saved, const Json& incoming);

// A copy of the document for writing into a file meant for others (a
// pipeline package): the local-only keys removed.
Json settings_for_export(const Json& saved);

} // namespace lumivane::settings
