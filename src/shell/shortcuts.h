#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace lumivane::shell {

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

// The shortcut of a key press, if any. Only lower-case p and c count; r in both cases.
std::optional<Shortcut> shortcut_for(int key, const QString& text);

enum class SpaceAction { EndHandGrab, EndBackgroundPlacement, EndOverlayPlacement, PinArrow };
// First rule that applies: hand grab, then background placement, then overlay placement.
SpaceAction spacebar_action(bool hand_manip, bool bg_interactive, bool overlay_adjust);

// What the keys do; the main window fills these in.
struct ShortcutHandlers {
    std::function<void(int dx, int dy)> nudge_items;
    std::function<void(int dx, int dy)> nudge_pan;
    std::function<bool()> soft_pan_active;
    std::function<void(int delta, bool stretch_horiz)> resize_items;
    std::function<void()> global_reset_vid;
    std::function<void()> exit_adjust_modes;
    std::function<void()> raise_arrow_pin;
    std::function<void()> raise_arrow_clear;
    std::function<void()> on_spacebar;
};

// Acts on keys pressed anywhere inside the main window, except while a text
// input has the focus (it keeps the key) or a modal dialog is open. The
// focused widget still gets every key.
class KeyShortcuts : public QObject {
    Q_OBJECT
public:
    KeyShortcuts(QWidget* main_window, ShortcutHandlers handlers);
    void dispatch(Shortcut s);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> main_;
    ShortcutHandlers h_;
};

} // namespace lumivane::shell
