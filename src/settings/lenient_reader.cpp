/*
 * Serves typed reads by wrapping key, kind, default and range in a ValueRule and handing it to
 * read_stored. The getters share read_as for this and then convert the resulting Json to their own
 * type. Complaints come back through a callback to report_invalid, which sends the line to the
 * sink if one is set and otherwise to the console.
 */
#include "settings/lenient_reader.h"

#include "common/console.h"
#include "common/pynum.h"

#include <algorithm>
#include <cmath>

namespace lumivane::settings {

namespace {
const Json& empty_object() {
    static const Json e = Json::object();
    return e;
}
} // namespace

std::string default_text(const Json& value) {
    if (value.is_number_float())
        return common::py::repr(value.get<double>());
    return value.dump();
}

// The document isn't copied, so it has to outlive the reader.
LenientReader::LenientReader(const Json& dict, std::string line_prefix)
    : dict_(dict.is_object() ? dict : empty_object()), prefix_(std::move(line_prefix)) {}

bool LenientReader::has(std::string_view key) const {
    auto it = dict_.find(key);
    return it != dict_.end() && !it->is_null();
}

void LenientReader::report_invalid(std::string_view key, std::string_view why,
                                   std::string_view def) const {
    std::string line = prefix_ + "\"" + std::string(key) + "\" " + std::string(why) +
                       "; using the default " + std::string(def);
    if (sink_)
        sink_(line);
    else
        common::console_line(line);
}

StoredValue LenientReader::read(const ValueRule& rule) const {
    return read_stored(dict_, rule,
                       [this](std::string_view key, std::string_view why, std::string_view def) {
                           report_invalid(key, why, def);
                       });
}

Json LenientReader::read_as(std::string_view key, Kind kind, Json fallback, double lo,
                            double hi) const {
    // The rule holds only a C string pointer, and a string_view need not end in a null, so this
    // copy must live until read returns.
    const std::string name(key);
    ValueRule rule;
    rule.key = name.c_str();
    rule.kind = kind;
    rule.fallback = std::move(fallback);
    rule.lo = lo;
    rule.hi = hi;
    return read(rule).value;
}

bool LenientReader::get_bool(std::string_view key, bool def) const {
    return flag_of(read_as(key, Kind::Flag, def));
}

double LenientReader::get_number(std::string_view key, double def, double lo, double hi) const {
    return number_of(read_as(key, Kind::Float, def, lo, hi));
}

long long LenientReader::get_int(std::string_view key, long long def, long long lo,
                                 long long hi) const {
    const Json v = read_as(key, Kind::Int, def, static_cast<double>(lo), static_cast<double>(hi));
    // Signed values are clamped without passing through a double, which is exact only up to 2^53.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return std::clamp(v.get<long long>(), lo, hi);
    // Beyond what a long long holds exactly: the ends of the range.
    const double x = number_of(v);
    // Comparing before converting keeps to_int away from values outside the range: the largest
    // long long rounds up to 2^63 as a double, so 1e300 returns hi here.
    if (x >= static_cast<double>(hi))
        return hi;
    if (x <= static_cast<double>(lo))
        return lo;
    return std::clamp(common::py::to_int(x), lo, hi);
}

std::string LenientReader::get_string(std::string_view key, const std::string& def) const {
    return text_of(read_as(key, Kind::Text, def));
}

std::array<int, 3> LenientReader::get_color(std::string_view key,
                                            const std::array<int, 3>& def) const {
    return bgr_of(read_as(key, Kind::Colour, Json(def), 0, 255));
}

Json LenientReader::get_object(std::string_view key) const {
    return read_as(key, Kind::Map, Json::object());
}

} // namespace lumivane::settings
