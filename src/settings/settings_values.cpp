/*
 * Converts loosely typed JSON settings into values the program can use, and colours back into
 * text. A value that cannot be converted gives nullopt, not a guess, so the caller chooses the
 * default and can name it through a reporter such as the one from console_report. Colours are held
 * as blue, green, red but written as red, green, blue, so both colour functions swap the ends.
 */
#include "settings/settings_values.h"

#include "common/console.h"
#include "common/numtext.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace lumivane::settings {

BadValueReport console_report() {
    return [](std::string_view key, std::string_view why, std::string_view fallback) {
        common::console_line("Settings: \"" + std::string(key) + "\" " + std::string(why) +
                             "; using the default " + std::string(fallback));
    };
}

std::optional<double> to_number(const Json& v) {
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) {
        double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (!v.is_string())
        return std::nullopt;
    auto d = common::parse_number(v.get_ref<const std::string&>());
    return d && std::isfinite(*d) ? d : std::nullopt;
}

std::optional<bool> to_flag(const Json& v) {
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number()) {
        double d = v.get<double>();
        // NaN is unequal to 0 and would read as on without this test; infinity does read as on.
        if (std::isnan(d))
            return std::nullopt;
        return d != 0.0;
    }
    return std::nullopt;
}

std::string colour_text_bgr(const std::array<int, 3>& bgr) {
    char buf[8];
    // The masks hold each channel to two digits, so the text and its terminator fill the 8 bytes
    // exactly: {255, 128, 0} gives "#0080ff", and 256 wraps to 00.
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", bgr[2] & 0xFF, bgr[1] & 0xFF, bgr[0] & 0xFF);
    return buf;
}

std::optional<std::array<int, 3>> parse_hex_colour_bgr(const Json& v) {
    if (!v.is_string())
        return std::nullopt;
    std::string_view s = v.get_ref<const std::string&>();
    while (!s.empty() && s.front() == '#')
        s.remove_prefix(1);
    // Also keeps substr in range, and stops a four-character text from passing with an empty blue
    // pair read as 0. "#12345" passes and gives {5, 52, 18}.
    if (s.size() < 5)
        return std::nullopt;
    auto hex = [](std::string_view pair) -> std::optional<int> {
        int out = 0;
        for (char c : pair) {
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0)
                return std::nullopt;
            out = out * 16 + d;
        }
        return out;
    };
    auto r = hex(s.substr(0, 2));
    auto g = hex(s.substr(2, 2));
    auto b = hex(s.substr(4, 2));
    if (!r || !g || !b)
        return std::nullopt;
    return std::array<int, 3>{*b, *g, *r};
}

// Modes other than "Spout" keep the struct's defaults: both switches off and enabled.
OutputSwitches output_switches_for(const std::string& stored_mode) {
    OutputSwitches out;
    if (stored_mode == "Spout") {
        out.broadcast_mode = "Spout";
        out.spout_on = true;
        out.live_enabled = false;
    } else {
        out.broadcast_mode = stored_mode == "Live Window" ? "Virtual Cam" : stored_mode;
    }
    return out;
}

std::array<int, 2> matting_size_for(bool performance_on) {
    return performance_on ? std::array<int, 2>{640, 360} : std::array<int, 2>{960, 540};
}

} // namespace lumivane::settings
