#include "shell/shortcuts.h"

#include "common/guarded.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace lumivane::shell {

std::optional<Shortcut> shortcut_for(int key, const QString& text) {
    switch (key) {
    case Qt::Key_Up: return Shortcut::Up;
    case Qt::Key_Down: return Shortcut::Down;
    case Qt::Key_Left: return Shortcut::Left;
    case Qt::Key_Right: return Shortcut::Right;
    case Qt::Key_Return:
    case Qt::Key_Enter: return Shortcut::EndAdjust;
    case Qt::Key_Space: return Shortcut::Space;
    default: break;
    }
    if (text == "=" || text == "+")
        return Shortcut::Grow;
    if (text == "-")
        return Shortcut::Shrink;
    if (text == ",")
        return Shortcut::Narrow;
    if (text == ".")
        return Shortcut::Widen;
    if (text == "r" || text == "R")
        return Shortcut::ResetVideo;
    if (text == "p")
        return Shortcut::PinArrow;
    if (text == "c")
        return Shortcut::ClearArrows;
    return std::nullopt;
}

SpaceAction spacebar_action(bool hand_manip, bool bg_interactive, bool overlay_adjust) {
    if (hand_manip)
        return SpaceAction::EndHandGrab;
    if (bg_interactive)
        return SpaceAction::EndBackgroundPlacement;
    if (overlay_adjust)
        return SpaceAction::EndOverlayPlacement;
    return SpaceAction::PinArrow;
}

KeyShortcuts::KeyShortcuts(QWidget* main_window, ShortcutHandlers handlers)
    : QObject(main_window), main_(main_window), h_(std::move(handlers)) {
    qApp->installEventFilter(this);
}

void KeyShortcuts::dispatch(Shortcut s) {
    auto call = [](const auto& fn, auto... args) {
        if (fn)
            fn(args...);
    };
    // While the soft-zoom pan mode is on the arrows pan by 15 px, else nudge by 8.
    auto arrow = [&](int ux, int uy) {
        if (h_.soft_pan_active && h_.soft_pan_active())
            call(h_.nudge_pan, ux * 15, uy * 15);
        else
            call(h_.nudge_items, ux * 8, uy * 8);
    };
    switch (s) {
    case Shortcut::Up: arrow(0, -1); break;
    case Shortcut::Down: arrow(0, 1); break;
    case Shortcut::Left: arrow(-1, 0); break;
    case Shortcut::Right: arrow(1, 0); break;
    case Shortcut::Grow: call(h_.resize_items, 8, false); break;
    case Shortcut::Shrink: call(h_.resize_items, -8, false); break;
    case Shortcut::Narrow: call(h_.resize_items, -8, true); break;
    case Shortcut::Widen: call(h_.resize_items, 8, true); break;
    case Shortcut::ResetVideo: call(h_.global_reset_vid); break;
    case Shortcut::EndAdjust: call(h_.exit_adjust_modes); break;
    case Shortcut::PinArrow: call(h_.raise_arrow_pin); break;
    case Shortcut::ClearArrows: call(h_.raise_arrow_clear); break;
    case Shortcut::Space: call(h_.on_spacebar); break;
    }
}

bool KeyShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !main_)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    // Each key press reaches the filter once per widget it travels through;
    // act only on its delivery to the focused widget (or the window itself).
    QWidget* focus = QApplication::focusWidget();
    if (!focus && w && w->window() == main_.data())
        focus = main_->focusWidget(); // the window is not active (tests, start-up)
    if (!w || (focus ? w != focus : w != main_.data()))
        return false;
    if (w->window() != main_.data() || QApplication::activeModalWidget())
        return false;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
        qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w))
        return false; // typing keeps its keys
    auto* key = static_cast<QKeyEvent*>(event);
    if (auto s = shortcut_for(key->key(), key->text()))
        common::guarded("key shortcut", [&] { dispatch(*s); });
    return false;
}

} // namespace lumivane::shell
