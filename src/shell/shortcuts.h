#pragma once

#include <QObject>
#include <QPointer>

#include <optional>
#include <string_view>

class QKeyEvent;
class QWidget;

namespace lumivane::common {
class CommandRegistry;
}

namespace lumivane::shell {

// clang-format off
enum class Shortcut {
    Up, Down, Left, Right,   // nudge (or pan the soft zoom while its pan mode is on)
    Grow, Shrink,            // "=", "+" and "-"
    Narrow, Widen,           // comma and period
    ResetVideo,              // r and R
    EndAdjust,               // Return
    PinArrow,                // p
    ClearArrows,             // c
    Space,
};
// clang-format on

// The shortcut of a key press, if any. Only lower-case p and c count; r in both cases.
std::optional<Shortcut> shortcut_for(int key, const QString& text);

// A widget that takes typed text (line and text edits, spin boxes): it keeps
// the keys that would otherwise be shortcuts.
bool is_text_input(const QWidget* w);

// The command a shortcut runs (an id of common/command_ids.h).
std::string_view command_for(Shortcut s);

// Runs the command of a key pressed anywhere inside the main window, except
// while a text input has the focus (it keeps the key) or a modal dialog is
// open. A shortcut's key is taken: the focused button or slider does not also
// act on it; other keys reach the focused widget. `commands` outlives this.
class KeyShortcuts : public QObject {
    Q_OBJECT
public:
    KeyShortcuts(QWidget* main_window, const common::CommandRegistry& commands);
    void dispatch(Shortcut s);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> main_;
    const common::CommandRegistry& commands_;
};

} // namespace lumivane::shell
