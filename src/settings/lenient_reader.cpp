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

bool is_real_number(const Json& v) {
    return v.is_number() && std::isfinite(v.get<double>());
}
} // namespace

std::string default_text(const Json& value) {
    if (value.is_number_float())
        return common::py::repr(value.get<double>());
    return value.dump();
}

LenientReader::LenientReader(const Json& dict, std::string line_prefix)
    : dict_(dict.is_object() ? dict : empty_object()), prefix_(std::move(line_prefix)) {}

const Json* LenientReader::find(std::string_view key) const {
    auto it = dict_.find(key);
    if (it == dict_.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool LenientReader::has(std::string_view key) const {
    return find(key) != nullptr;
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

bool LenientReader::get_bool(std::string_view key, bool def) const {
    const Json* v = find(key);
    if (!v)
        return def;
    if (v->is_boolean())
        return v->get<bool>();
    if (is_real_number(*v)) // files written by hand use 0 and 1
        return v->get<double>() != 0.0;
    report_invalid(key, "is not true or false", def ? "true" : "false");
    return def;
}

double LenientReader::get_number(std::string_view key, double def, double lo, double hi) const {
    const Json* v = find(key);
    if (!v)
        return def;
    if (!is_real_number(*v)) {
        report_invalid(key, "is not a number", common::py::repr(def));
        return def;
    }
    return std::clamp(v->get<double>(), lo, hi);
}

long long LenientReader::get_int(std::string_view key, long long def, long long lo,
                                 long long hi) const {
    const Json* v = find(key);
    if (!v)
        return def;
    if (v->is_number_integer())
        return std::clamp(v->get<long long>(), lo, hi);
    if (!is_real_number(*v) || std::fabs(v->get<double>()) > 9e15) {
        report_invalid(key, "is not a whole number", std::to_string(def));
        return def;
    }
    return std::clamp(common::py::to_int(v->get<double>()), lo, hi);
}

std::string LenientReader::get_string(std::string_view key, const std::string& def) const {
    const Json* v = find(key);
    if (!v)
        return def;
    if (v->is_string())
        return v->get<std::string>();
    report_invalid(key, "is not a text", Json(def).dump());
    return def;
}

std::array<int, 3> LenientReader::get_color(std::string_view key,
                                            const std::array<int, 3>& def) const {
    const Json* v = find(key);
    if (!v)
        return def;
    bool ok = v->is_array() && v->size() == 3;
    if (ok)
        for (const auto& c : *v)
            ok = ok && is_real_number(c);
    if (!ok) {
        report_invalid(key, "is not a list of three numbers", Json(def).dump());
        return def;
    }
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<int>(
            std::clamp<long long>(common::py::to_int((*v)[i].get<double>()), 0, 255));
    return out;
}

Json LenientReader::get_object(std::string_view key) const {
    const Json* v = find(key);
    if (!v)
        return Json::object();
    if (v->is_object())
        return *v;
    report_invalid(key, "is not an object", "{}");
    return Json::object();
}

} // namespace lumivane::settings
