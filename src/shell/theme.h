#pragma once

#include <QFont>

#include <QString>

class QApplication;

namespace lumivane::shell {

// Slider thumb colours and shape of the program's theme.
inline constexpr const char* kSliderThumb = "#A5694F";
inline constexpr const char* kSliderThumbHover = "#C08267";
inline constexpr int kSliderThumbLength = 3;
inline constexpr int kSliderThumbRadius = 2;

// Dark appearance with the blue accent, applied before the first window.
void apply_theme(QApplication& app);

// Maps the font families the layout names ("Segoe UI", "Consolas", ...) to
// installed ones; part of apply_theme.
void map_layout_fonts();

// The one style sheet of the program.
QString theme_style_sheet();

// Fonts of the original layout mapped to what Linux desktops have.
QString ui_font_family();   // "Segoe UI"
QString mono_font_family(); // "Courier" / "Consolas"

// `font` made smaller, down to `min_points`, until `text` fits in `room` pixels:
// the substitutes of the layout's fonts are wider than the originals.
QFont fitted_font(QFont font, const QString& text, int room, int min_points = 7);

} // namespace lumivane::shell
