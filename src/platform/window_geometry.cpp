/*
 * Turns a stored geometry text into a rectangle and moves a rectangle onto the area the screens
 * cover. The functions share no state: a parsed rectangle and the screens' area can both go to the
 * fit, where an empty area means no limit.
 */
#include "platform/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <regex>

namespace lumivane::platform {

std::optional<QRect> parse_window_geometry(const std::string& text, bool* has_position) {
    // The matcher recurses per character: the blanks around the text are
    // cut off first, and a text longer than any geometry is no geometry.
    static const std::regex re(R"(^(\d{1,5})x(\d{1,5})(?:([+-]-?\d{1,6})([+-]-?\d{1,6}))?$)");
    constexpr const char* kBlanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::nullopt;
    const std::string trimmed = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    std::smatch m;
    if (trimmed.size() > 32 || !std::regex_match(trimmed, m, re))
        return std::nullopt;
    const int w = std::stoi(m[1]), h = std::stoi(m[2]);
    if (w < 1 || h < 1)
        return std::nullopt;
    const bool pos = m[3].matched;
    if (has_position)
        *has_position = pos;
    // The group keeps its sign, and stoi reads one sign but not two. "+-5" has '-' as its second
    // character, so the first is dropped and "-5" gives -5.
    auto coord = [](const std::string& s) { return std::stoi(s.substr(s[1] == '-' ? 1 : 0)); };
    return QRect(pos ? coord(m[3]) : 0, pos ? coord(m[4]) : 0, w, h);
}

QRect screens_area() {
    QRect area;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return area;
    for (const QScreen* s : QGuiApplication::screens())
        area = area.united(s->geometry());
    return area;
}

QRect fit_to_area(const QRect& r, const QRect& area) {
    if (area.isEmpty())
        return r;
    const int w = std::min(r.width(), area.width());
    const int h = std::min(r.height(), area.height());
    // The width was cut to the area's first, so the upper bound is not below the lower one, as
    // clamp requires. An area from 0 to 1920 and a width of 800 allow x from 0 to 1120.
    const int x = std::clamp(r.x(), area.x(), area.x() + area.width() - w);
    const int y = std::clamp(r.y(), area.y(), area.y() + area.height() - h);
    return QRect(x, y, w, h);
}

} // namespace lumivane::platform
