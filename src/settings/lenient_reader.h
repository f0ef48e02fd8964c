#pragma once

#include "settings/controls.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::settings {

using Json = nlohmann::ordered_json;

// Typed reads from a JSON object by key and default, for documents whose
// keys have no declaration, through the same rule as the declared controls
// (read_stored): an absent or null key takes its default silently; a value
// of the wrong kind takes its default and prints one console line naming
// the key; numbers are clamped to their range.
class LenientReader {
public:
    // `line_prefix` starts every console line, e.g. "Settings: ".
    // A `dict` that is not an object reads as empty.
    LenientReader(const Json& dict, std::string line_prefix);

    bool has(std::string_view key) const;
    bool get_bool(std::string_view key, bool def) const;
    double get_number(std::string_view key, double def,
                      double lo = -std::numeric_limits<double>::infinity(),
                      double hi = std::numeric_limits<double>::infinity()) const;
    // Whole numbers; a fractional value is truncated toward zero (after the
    // clamp, so a huge value stops at the end of the range).
    long long get_int(std::string_view key, long long def,
                      long long lo = std::numeric_limits<long long>::min(),
                      long long hi = std::numeric_limits<long long>::max()) const;
    std::string get_string(std::string_view key, const std::string& def) const;
    // Three channel values, each clamped to 0..255 and truncated.
    std::array<int, 3> get_color(std::string_view key, const std::array<int, 3>& def) const;
    // A JSON object (a copy); an empty object by default.
    Json get_object(std::string_view key) const;

    // Reports a value the caller found unusable, in the reader's line format.
    void report_invalid(std::string_view key, std::string_view why,
                        std::string_view default_text) const;

    // Where the console lines go; console_line by default. For tests.
    using Sink = std::function<void(const std::string&)>;
    void set_sink(Sink sink) { sink_ = std::move(sink); }

    // The value under a rule of the caller's (its key is the rule's own).
    StoredValue read(const ValueRule& rule) const;

private:
    Json read_as(std::string_view key, Kind kind, Json fallback,
                 double lo = -std::numeric_limits<double>::infinity(),
                 double hi = std::numeric_limits<double>::infinity()) const;

    const Json& dict_;
    std::string prefix_;
    Sink sink_;
};

// Text of a default value for the console line ("188", "1.0", "true", "\"MJPG\"").
std::string default_text(const Json& value);

} // namespace lumivane::settings
