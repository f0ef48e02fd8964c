// The header's "Quick Text" window over the live text controller.
#include "shell/lumivane.h"

#include "settings/controls.h"
#include "shell/control_feeds.h"

#include <QColorDialog>
#include <QTimer>

namespace lumivane::shell {

using settings::Control;

namespace {

bool ask_colour(QWidget* parent, const std::array<int, 3>& bgr, std::array<int, 3>& chosen) {
    const QColor picked = QColorDialog::getColor(QColor(bgr[2], bgr[1], bgr[0]), parent,
                                                 QStringLiteral("Choose Text Color"));
    if (!picked.isValid())
        return false;
    chosen = {picked.blue(), picked.green(), picked.red()};
    return true;
}

} // namespace

void Lumivane::open_quick_text_window() {
    if (qt_window) {
        // Never a second window: the open one takes the focus.
        qt_window->raise();
        qt_window->focus_entry();
        return;
    }
    panel::QuickTextStart start;
    {
        settings::ControlReader r(saved_settings, nullptr);
        start.presets =
            live_text.ensure_presets({r.text(Control::QtPreset0), r.text(Control::QtPreset1),
                                      r.text(Control::QtPreset2), r.text(Control::QtPreset3)});
    }
    const auto fin = inputs.finishing.load();
    start.size = fin->brb_text_size;
    start.colour_bgr = fin->brb_text_color_bgr;

    panel::QuickTextOps ops;
    ops.key_released = [this](const std::string& text, bool ret) {
        live_text.on_key_release(text, ret);
    };
    ops.select_preset = [this](int i, const std::string& t) { live_text.select_preset(i, t); };
    ops.edit_preset = [this](int i, const std::string& t) { live_text.edit_preset(i, t); };
    // Size and colour go where their declarations send them, as the interact
    // tab's swatch does; the swatch shows the window's choice.
    ops.size_changed = [this](double v) { apply_control(*this, Control::BrbTextSize, v); };
    ops.choose_colour = [this](const std::array<int, 3>& bgr, std::array<int, 3>& chosen) {
        return choose_text_colour ? choose_text_colour(bgr, chosen)
                                  : ask_colour(qt_window, bgr, chosen);
    };
    ops.colour_chosen = [this](const std::array<int, 3>& bgr) {
        apply_control(*this, Control::BrbTextColor, settings::Json(bgr));
        if (panel)
            panel->interact.show_brb_colour(bgr);
    };
    ops.clear = [this] { live_text.clear_live_text(); };
    ops.close = [this] { live_text.close_window(); };

    qt_window = new panel::QuickTextWindow(this, start, std::move(ops));
    // Placed from the main window's layout as it is now; it does not follow.
    if (layout())
        layout()->activate();
    int header_h = 60;
    if (panel && panel->header_frame)
        header_h = panel->header_frame->height();
    const QRect g = panel::quick_text_geometry(frameGeometry(), header_h);
    qt_window->setFixedSize(g.size());
    qt_window->move(g.topLeft());
    qt_window->show();
    QTimer::singleShot(300, qt_window, [w = qt_window] {
        if (w)
            w->focus_entry();
    });
}

} // namespace lumivane::shell
