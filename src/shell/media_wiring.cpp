// The media layers' wiring: the background tab's rows, the layers' file
// dialog and looks, the snapshot buttons' looks and the placement keys.
#include "shell/media_wiring.h"

#include "shell/creative_bridge.h"
#include "shell/lumivane.h"

#include <QFileDialog>
#include <QStringList>

#include <cmath>

namespace lumivane::shell {

namespace {

// The returned function keeps the raw parent pointer, so the parent has to outlive it.
media::OpenFileDialog open_file_dialog(QWidget* parent) {
    return [parent](const media::OpenFileRequest& r) -> std::optional<std::string> {
        QStringList patterns;
        for (const auto& p : r.patterns)
            patterns << QString::fromStdString(p);
        // The name "Images" with the patterns *.png and *.jpg gives "Images (*.png *.jpg)", the
        // form Qt parses. The two-argument arg() fills both places in one pass, so a percent sign
        // in the name is not taken for a placeholder.
        const QString filter = QStringLiteral("%1 (%2)").arg(QString::fromStdString(r.filter_name),
                                                             patterns.join(' '));
        const QString path =
            QFileDialog::getOpenFileName(parent, QString::fromStdString(r.title), QString(), filter,
                                         nullptr, QFileDialog::DontUseNativeDialog);
        // Qt returns an empty string when the dialog is cancelled, which callers see as no value.
        if (path.isEmpty())
            return std::nullopt;
        return path.toStdString();
    };
}

} // namespace

// The functions look up `panel` at each call and do not store a widget, so they can be installed
// before the panel exists. Without a panel, the two button looks are handed a null button.
void Lumivane::add_snapshot_looks(media::CompositionView& view) {
    view.show_snap = [this](bool on) {
        panel::show_snap_look(panel ? panel->bg_widgets.btn_snap : nullptr, on);
    };
    view.show_hold = [this](bool on) {
        panel::show_hold_look(panel ? panel->bg_widgets.btn_hold : nullptr, on);
    };
    view.enable_snapshot_sliders = [this](bool on) {
        if (!panel)
            return;
        // Each slider is tested separately, so a missing one does not keep the other from being
        // switched.
        for (panel::Slider* s :
             {panel->bg_widgets.bg_blend_slider.data(), panel->bg_widgets.bg_bright_slider.data()})
            if (s)
                s->setEnabled(on);
    };
}

// Fills a view with functions that update the background tab, hands it to media_layers, then lends
// that object's placement operations to the keys. The functions capture this window, so they must
// not be called after it is gone.
void Lumivane::wire_media_layers() {
    backgrounds_tab_ = std::make_unique<BackgroundsTabBridge>(*this);
    media::MediaLayersView view;
    view.ask_open_path = open_file_dialog(this);
    // Copied into the functions below and evaluated at each call, so they find the current panel,
    // or null while there is none.
    auto widgets = [this]() -> panel::BackgroundsTabWidgets* {
        return panel ? &panel->bg_widgets : nullptr;
    };
    view.show_status = [widgets](media::Layer layer, media::LayerStatus status) {
        auto* w = widgets();
        if (!w)
            return;
        // A layer that is neither Background nor Logo is treated as the overlay; the other
        // functions that take a layer do the same.
        QLabel* label = layer == media::Layer::Background ? w->bg_status_lbl.data()
                        : layer == media::Layer::Logo     ? w->logo_status_lbl.data()
                                                          : w->overlay_status_lbl.data();
        // A load error has its own look; of the remaining states, Loaded shows as loaded and the
        // rest as not loaded.
        if (status == media::LayerStatus::ErrorLoading)
            panel::show_load_error_look(label);
        else
            panel::show_status_look(label, status == media::LayerStatus::Loaded);
    };
    view.show_apply = [widgets](media::Layer layer, bool on) {
        auto* w = widgets();
        if (!w)
            return;
        panel::CheckBox* box = layer == media::Layer::Background ? w->cb_bg_apply.data()
                               : layer == media::Layer::Logo     ? w->cb_logo_apply.data()
                                                                 : w->cb_overlay_apply.data();
        if (box)
            box->setChecked(on);
    };
    view.show_bg_flip = [widgets](bool on) {
        if (auto* w = widgets(); w && w->cb_bg_flip)
            w->cb_bg_flip->setChecked(on);
    };
    // The slider and the number beside it are separate widgets, so both are set here and either
    // may be missing.
    view.show_bg_additive_bright = [widgets](int v) {
        auto* w = widgets();
        if (!w)
            return;
        if (w->slider_bg_bright)
            w->slider_bg_bright->set(v);
        if (w->lbl_bg_bright_val)
            w->lbl_bg_bright_val->setText(QString::number(v));
    };
    view.show_overlay_alpha = [widgets](double v) {
        if (auto* w = widgets(); w && w->overlay_alpha_slider)
            w->overlay_alpha_slider->set(v);
    };
    view.show_adjust = [widgets](media::Layer layer, bool on) {
        auto* w = widgets();
        if (!w)
            return;
        if (layer == media::Layer::Background)
            panel::show_bg_adjust_look(w->btn_bg_interactive, on);
        else if (layer == media::Layer::Logo)
            panel::show_logo_adjust_look(w->btn_logo_adjust, on);
        else
            panel::show_overlay_adjust_look(w->btn_overlay_adjust, on);
    };
    view.show_soft_pan = [this](bool on) { show_soft_pan_look(*this, on); };
    // Does nothing until both the panel and the settings controller exist, so a request made
    // earlier is dropped, not queued.
    view.save_settings = [this] {
        if (panel && settings_controller)
            settings_controller->save_settings();
    };
    // The view is moved away here, so its functions have to be assigned above this line.
    media_layers.set_view(std::move(view));
    media_layers.add_commands(commands);

    const media::AdjustOps ops = media_layers.adjust_ops();
    // A reference, so the assignments change the operations held by `adjust` itself. Only these
    // six are replaced; whatever else it holds stays as it was.
    media::AdjustOps& keys = adjust.ops();
    keys.nudge_items = ops.nudge_items;
    keys.nudge_pan = ops.nudge_pan;
    keys.resize_items = ops.resize_items;
    keys.exit_adjust_modes = ops.exit_adjust_modes;
    keys.toggle_bg_interactive = ops.toggle_bg_interactive;
    keys.toggle_overlay_adjust = ops.toggle_overlay_adjust;
}

// The window keeps ownership. The result is null until wire_media_layers() has run, and running
// that again would invalidate a pointer handed out earlier.
panel::BackgroundsTabHost* Lumivane::backgrounds_tab_host() {
    return backgrounds_tab_.get();
}

// --- the background tab's rows ------------------------------------------------

panel::LoadedLayers BackgroundsTabBridge::loaded_layers() const {
    panel::LoadedLayers l;
    // The loaded values are dereferenced without a test, so each input must hold an object even
    // when its layer is empty; an empty layer shows in the fields inside.
    l.background = static_cast<bool>(w_.inputs.background.load()->processed_bg);
    // Held in a local so that both tests look at the same value even if the input is replaced in
    // between. A frame list that exists but has no frames counts as not loaded.
    const auto logo = w_.inputs.logo.load();
    l.logo = logo->logo_frames && !logo->logo_frames->empty();
    l.overlay = static_cast<bool>(w_.inputs.overlay.load()->overlay_img);
    return l;
}

// Lets the tab request a rebuild through its host interface, without knowing the window or its
// media layers.
void BackgroundsTabBridge::rebuild_background() {
    w_.media_layers._update_processed_bg();
}

} // namespace lumivane::shell
