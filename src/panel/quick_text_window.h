#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

namespace lumivane::panel {

class Button;
class Slider;
class TextEntry;

// What the quick text window's controls run. Any may be empty.
struct QuickTextOps {
    std::function<void(const std::string& entry_text, bool return_key)> key_released;
    std::function<void(int index, const std::string& row_text)> select_preset;
    std::function<void(int index, const std::string& row_text)> edit_preset;
    std::function<void(double size)> size_changed;
    // Opens a colour chooser from the (B, G, R) colour; true with the choice.
    std::function<bool(const std::array<int, 3>& current, std::array<int, 3>& chosen)>
        choose_colour;
    std::function<void(const std::array<int, 3>& bgr)> colour_chosen;
    std::function<void()> clear;
    std::function<void()> close; // Exit and the title bar's close button
};

struct QuickTextStart {
    std::array<std::string, 4> presets;
    double size = 24.0;
    std::array<int, 3> colour_bgr{144, 255, 144};
};

// The header's "Quick Text" button as the live text indicator: the shown or
// the hidden scheme. A null button is skipped.
void show_live_text_look(Button* button, bool shown);

// Where the window goes: the main window's width + 10 by 355, level with its
// left edge, `header_height` + 60 below its top.
QRect quick_text_geometry(const QRect& main_window, int header_height);

// "Quick Text": a top-level, always-on-top window over the control panel with
// the live text entry, the size slider, the colour swatch, four presets, Clear
// and Exit. It is destroyed when it closes. Main thread only.
class QuickTextWindow : public QWidget {
    Q_OBJECT
public:
    QuickTextWindow(QWidget* main_window, const QuickTextStart& start, QuickTextOps ops);

    QPointer<TextEntry> qt_entry;
    QPointer<Slider> size_slider;
    QPointer<Button> btn_color;
    std::array<QPointer<TextEntry>, 4> preset_entries;
    std::array<QPointer<Button>, 4> select_buttons;
    QPointer<Button> btn_clear, btn_exit;

    // The swatch's fill and hover colour.
    void show_colour(const std::array<int, 3>& bgr);
    // The keyboard focus into the live entry.
    void focus_entry();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QuickTextOps ops_;
    std::array<int, 3> colour_{144, 255, 144};
    bool closing_ = false;
};

} // namespace lumivane::panel
