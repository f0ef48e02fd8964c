#pragma once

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
// is written as null, so the file stays readable JSON.
std::string settings_text(const Json& doc);

// Writes `bytes` to `path` through a temporary file in the same folder that
// is renamed over the target, so a failed write leaves the old file whole.
// Throws std::runtime_error with the reason on failure.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// settings_text + write_file_atomic.
void write_settings_file(const std::filesystem::path& path, const Json& doc);

// Parses a settings document. The bare NaN, Infinity and -Infinity that other
// writers leave in such files are read as null (a malformed value) rather
// than failing the whole document. Throws nlohmann::json::parse_error.
Json parse_settings_text(std::string_view text);

} // namespace lumivane::settings
