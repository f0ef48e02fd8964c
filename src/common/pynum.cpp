#include "common/pynum.h"

#include "common/numtext.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace lumivane::common::py {

long long saturate(double whole) {
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (std::isnan(whole))
        return 0;
    if (whole >= limit)
        return std::numeric_limits<long long>::max();
    if (whole < -limit)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(whole);
}

double round(double x, int ndigits) {
    // From 2^52 on every double is whole; more than 1100 places hold every
    // digit of the exact value.
    if (!std::isfinite(x) || ndigits > 1100 || (ndigits >= 0 && std::fabs(x) >= 0x1p52))
        return x;
    if (ndigits < 0) {
        const double scale = std::pow(10.0, -ndigits);
        const double r = std::nearbyint(x / scale) * scale;
        return std::isfinite(r) ? r : x;
    }
    // Python rounds the exact decimal value half to even; the C "%.Nf" form
    // does the same on the exact binary value.
    const std::string text = fixed_text(x, ndigits);
    double coarse = 0;
    std::from_chars(text.data(), text.data() + text.size(), coarse);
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
