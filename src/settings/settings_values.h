#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::settings {

using Json = nlohmann::ordered_json;

// Called once for each value that cannot be used: the key, what is wrong
// with it and the text of the value taken instead.
using BadValueReport =
    std::function<void(std::string_view key, std::string_view why, std::string_view fallback)>;

// The console reporter: "Settings: "<key>" <why>; using the default <fallback>".
BadValueReport console_report();

// A number as a slider takes it: a finite number, true/false as 1/0, or a
// text that holds one (blanks around it allowed). Anything else: nullopt.
std::optional<double> to_number(const Json& v);

// On/off as every reader takes flags: true/false or a number (non-zero is
// on). Anything else: nullopt.
std::optional<bool> to_flag(const Json& v);

// "#RRGGBB" text of a (blue, green, red) colour, lower-case digits.
std::string colour_text_bgr(const std::array<int, 3>& bgr);

// (blue, green, red) from colour text: every leading '#' is dropped, then
// characters 1-2, 3-4 and 5-6 are red, green and blue in hexadecimal (five
// characters give a one-digit blue; more than six: the rest is ignored).
// nullopt for a shorter text or a pair that is not hexadecimal.
std::optional<std::array<int, 3>> parse_hex_colour_bgr(const Json& v);

// The states of the two output switches for a stored output mode.
struct OutputSwitches {
    std::string broadcast_mode; // what the render loop is asked for
    bool spout_on = false, spout_enabled = true;
    bool live_on = false, live_enabled = true;
};
// "Live Window" asks for no output of its own and reads as "Virtual Cam".
OutputSwitches output_switches_for(const std::string& stored_mode);

// Matting size for the speed switch: 640 x 360 on, 960 x 540 off.
std::array<int, 2> matting_size_for(bool performance_on);

} // namespace lumivane::settings
