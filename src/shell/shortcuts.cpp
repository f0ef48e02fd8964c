#include "shell/shortcuts.h"

#include "common/command_ids.h"
#include "common/commands.h"
#include "common/console.h"
#include "common/guarded.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace lumivane::shell {

// clang-format off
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
    // clang-format on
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

std::string_view command_for(Shortcut s) {
    namespace ids = lumivane::commands;
    // In the order of Shortcut.
    static constexpr std::string_view table[] = {
        ids::nudge_up,         ids::nudge_down,        ids::nudge_left,   ids::nudge_right,
        ids::grow_items,       ids::shrink_items,      ids::narrow_items, ids::widen_items,
        ids::global_reset_vid, ids::exit_adjust_modes, ids::pin_arrow,    ids::clear_arrows,
        ids::on_spacebar,
    };
    static_assert(std::size(table) == static_cast<size_t>(Shortcut::Space) + 1);
    return table[static_cast<size_t>(s)];
}

bool is_text_input(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

KeyShortcuts::KeyShortcuts(QWidget* main_window, const common::CommandRegistry& commands)
    : QObject(main_window), main_(main_window), commands_(commands) {
    qApp->installEventFilter(this);
}

void KeyShortcuts::dispatch(Shortcut s) {
    const std::string_view id = command_for(s);
    if (!commands_.run(id))
        common::console_line("No command named " + std::string(id));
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
    if (is_text_input(w))
        return false; // typing keeps its keys
    auto* key = static_cast<QKeyEvent*>(event);
    auto s = shortcut_for(key->key(), key->text());
    if (!s)
        return false;
    common::guarded("key shortcut", [&] { dispatch(*s); });
    // The key is the window's: a button that kept the focus from its click
    // would press itself again on Space (reopening a dialog, un-freezing).
    return true;
}

} // namespace lumivane::shell
