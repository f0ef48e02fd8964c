#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::settings {

using Json = nlohmann::ordered_json;

// Text of a default value for the console line ("188", "1.0", "true", "\"MJPG\"").
std::string default_text(const Json& value);

// Containers deeper than this make a document unreadable.
inline constexpr int max_json_depth = 100;

// A value the reader could not take as it stands.
struct UnreadableValue {
    std::string key; // its key path, "/" between the levels ("Camera_Profiles/HD Cam/Exposure")
    std::string why; // "holds a text with a bad escape"
};

struct JsonRead {
    Json doc;                         // null when the text cannot be read at all
    std::optional<std::string> error; // why it cannot
    std::vector<UnreadableValue> bad; // values replaced by null, in text order
};

// Reads the JSON text of a settings file, a profile or "cam_config.json",
// taking in what can be taken:
// - a number beyond the range of a double is kept as its text, so every
//   number reader reports it as malformed and falls back to its default;
// - a text with a bad escape (a lone surrogate, an unknown escape) becomes
//   null and is listed in `bad`; in a key the bad escape reads as U+FFFD;
// - bytes that are not UTF-8 are read as Latin-1 characters;
// - NaN, Infinity and -Infinity, which other writers leave, read as null;
// - a leading byte order mark is skipped.
// Broken syntax (a truncated file, trailing text) and nesting deeper than
// max_json_depth make the text unreadable. Never throws for any input and
// never recurses, whatever the depth.
JsonRead read_json_text(std::string_view text);

} // namespace lumivane::settings
