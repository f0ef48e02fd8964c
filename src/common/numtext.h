#pragma once

#include <optional>
#include <string>
#include <string_view>

// Number text in the C conventions ('.' as the decimal point, no digit
// grouping), whatever locale the process runs under: the toolkit sets the
// user's locale at start, and printf/strtod follow it.
namespace lumivane::common {

// `v` with `decimals` digits after the point, as printf's "%.Nf" writes it in
// the C locale (rounded on the exact binary value). "inf", "-inf", "nan".
std::string fixed_text(double v, int decimals);

// A number as float(text) reads it: blanks around it allowed, an optional
// sign, digits with an optional '.' part and exponent, or "inf"/"nan". A
// value beyond the range of a double reads as an infinity, one too small as
// zero. nullopt for anything else.
std::optional<double> parse_number(std::string_view text);

// For a decimal text that std::from_chars found out of range: true when its
// magnitude is too large for a double, false when it is too small.
bool decimal_overflows(std::string_view digits);

// The text without white space at either end, as Python's str.strip() gives
// it for ASCII white space.
std::string stripped(std::string_view text);

} // namespace lumivane::common
