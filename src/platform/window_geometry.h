#pragma once

#include <QRect>

#include <optional>
#include <string>

// Stored window geometries ("WxH+X+Y") and the screens they must fit on.
namespace lumivane::platform {

// "WxH" or "WxH+X+Y" (an offset may be "+-5"; "-5" is read as -5), blanks
// around it ignored. Sizes of 1 to 5 digits, offsets of up to 6, so no sum of
// them overflows. None when malformed or a size is 0.
std::optional<QRect> parse_window_geometry(const std::string& text, bool* has_position = nullptr);

// The bounding rectangle of every screen; empty without a screen.
QRect screens_area();

// `r` within `area`: its size cut to the area's, then moved so it lies
// inside. An empty area leaves `r` as it is.
QRect fit_to_area(const QRect& r, const QRect& area);

} // namespace lumivane::platform
