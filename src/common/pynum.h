#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// Python's numeric rules, where results must match the numbers the program
// has always produced.
namespace lumivane::common::py {

// a // b for integers (rounds toward negative infinity).
inline long long floordiv(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
// a % b for integers (result has the sign of b).
inline long long mod(long long a, long long b) {
    long long r = a % b;
    if (r != 0 && ((r < 0) != (b < 0)))
        r += b;
    return r;
}
// Float floor division and modulo.
inline double floordiv(double a, double b) {
    return std::floor(a / b);
}
inline double fmod(double a, double b) {
    double r = std::fmod(a, b);
    if (r != 0 && ((r < 0) != (b < 0)))
        r += b;
    return r;
}
// A whole double as a long long, saturated at the type's limits (where
// Python's int would grow); NaN gives 0.
long long saturate(double whole);
// round(x): half to even, saturated.
inline long long round(double x) {
    return saturate(std::nearbyint(x));
}
// round(x, ndigits) as a float: half to even on the exact decimal value
// (on the scaled value for a negative ndigits).
double round(double x, int ndigits);
// int(x): truncation toward zero, saturated.
inline long long to_int(double x) {
    return saturate(std::trunc(x));
}
// numpy astype(uint8) on a float already inside 0..255: truncation.
inline std::uint8_t to_uint8_trunc(double x) {
    if (!(x > 0))
        return 0;
    if (x >= 255)
        return 255;
    return static_cast<std::uint8_t>(x);
}
// min(max(v, lo), hi)
template <typename T> inline T clamp(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// repr(float): shortest round-trip text, "30.0" for whole numbers.
std::string repr(double x);
// str(list_of_strings): "['A', 'B']".
std::string list_repr(const std::vector<std::string>& items);

} // namespace lumivane::common::py
