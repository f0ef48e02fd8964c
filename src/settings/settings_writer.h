#pragma once

#include "settings/json_reader.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace lumivane::settings {

using Json = nlohmann::ordered_json;

// The text of a settings document as the files have always held it: indent of
// 4, "," ending each element's line and ": " after a key, keys in document
// order, everything outside ASCII as \u escapes, floats in their shortest
// round-trip form ("30.0"), CR LF line ends and no line break after the
// closing brace. A number that is not finite
// is written as null, so the file stays readable JSON. Throws
// std::runtime_error for a document nested deeper than max_json_depth, which
// the reader would refuse; within it a line's indent stays under 400 spaces,
// so the text grows linearly with the document.
std::string settings_text(const Json& doc);

// Levels of containers in `doc` (an object or list: 1; a plain value: 0),
// counted without recursion. settings_text writes up to max_json_depth.
int json_nesting(const Json& doc);

// Writes `bytes` to `path` through a temporary file in the same folder that
// is renamed over the target, so a failed write leaves the old file whole.
// Throws std::runtime_error with the reason on failure.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// settings_text + write_file_atomic, after keeping an existing file at `path`
// that cannot be read aside (set_aside_unreadable).
void write_settings_file(const std::filesystem::path& path, const Json& doc);

// read_json_text for a text that must be readable: throws std::runtime_error
// with the reason when it is not. Values that could not be read are null.
Json parse_settings_text(std::string_view text);

} // namespace lumivane::settings
