#include "common/pynum.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace lumivane::common::py {

double round(double x, int ndigits) {
    if (!std::isfinite(x))
        return x;
    // Python rounds the exact decimal value; go through the shortest
    // correctly rounded text, as its float rounding effectively does.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", ndigits, x);
    double coarse = std::strtod(buf, nullptr);
    // %.Nf rounds half-even on the exact binary value, which is Python's rule.
    return coarse == 0.0 ? 0.0 * x : coarse;
}

std::string repr(double x) {
    if (std::isnan(x))
        return "nan";
    if (std::isinf(x))
        return x > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x);
    std::string s(buf, res.ptr);
    // Python switches to exponent form from 1e16 and below 1e-4.
    double ax = std::fabs(x);
    if (ax != 0.0 && (ax >= 1e16 || ax < 1e-4)) {
        res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
        s.assign(buf, res.ptr);
        // Python writes e+16 / e-05 with at least two exponent digits.
        auto e = s.find('e');
        if (e != std::string::npos) {
            std::string mant = s.substr(0, e);
            std::string exp = s.substr(e + 1);
            char sign = '+';
            if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
                sign = exp[0];
                exp = exp.substr(1);
            }
            if (exp.size() < 2)
                exp = "0" + exp;
            s = mant + "e" + sign + exp;
        }
        return s;
    }
    res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    s.assign(buf, res.ptr);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

std::string list_repr(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += "'";
        out += items[i];
        out += "'";
    }
    out += "]";
    return out;
}

} // namespace lumivane::common::py
