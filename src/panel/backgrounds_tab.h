#pragma once

#include "common/effect_switches.h"
#include "panel/widgets.h"

#include <QLabel>
#include <QPointer>

#include <string_view>

namespace lumivane::panel {

// What the background tab's rows write and read back: the snapshot mix, the
// background picture's switches, the two blur effects and the logo and
// overlay switches. Buttons run commands by id instead. The main window
// implements it; tests use a recording fake. Main thread only.
class BackgroundsTabHost {
public:
    virtual ~BackgroundsTabHost() = default;

    // Start state of the rows.
    virtual bool background_loaded() const = 0;
    virtual bool bg_flip_h() const = 0;
    virtual bool custom_bg_active() const = 0;
    virtual bool logo_loaded() const = 0;
    virtual bool custom_logo_active() const = 0;
    virtual double custom_logo_alpha() const = 0;
    virtual bool overlay_loaded() const = 0;
    virtual bool overlay_active() const = 0;
    virtual double custom_overlay_alpha() const = 0;
    virtual bool filter_on(common::Effect effect) const = 0;
    virtual int blur_val() const = 0;

    virtual void set_bg_blend(double v) = 0;
    virtual void set_bg_bright(double v) = 0;
    virtual void set_custom_bg_alpha(double v) = 0;
    // These two rebuild the prepared picture.
    virtual void set_bg_additive_bright(int v) = 0;
    virtual void set_bg_flip_h(bool on) = 0;
    virtual void set_custom_bg_active(bool on) = 0;
    // Flips an effect switch; every box of the effect follows.
    virtual void toggle_filter(common::Effect effect) = 0;
    virtual void set_blur_val(int v) = 0;
    virtual void set_blur_subj_val(double v) = 0;
    virtual void set_custom_logo_active(bool on) = 0;
    virtual void set_custom_logo_alpha(double v) = 0;
    virtual void set_overlay_active(bool on) = 0;
    virtual void set_custom_overlay_alpha(double v) = 0;
};

// The background tab's widgets that other operations change after the build.
struct BackgroundsTabWidgets {
    QPointer<Button> btn_snap, btn_load_snap, btn_hold;
    QPointer<Slider> bg_blend_slider, bg_bright_slider;
    QPointer<QLabel> bg_status_lbl;
    QPointer<Button> btn_bg_interactive;
    QPointer<CheckBox> cb_bg_flip, cb_bg_apply;
    QPointer<Slider> slider_bg_alpha, slider_bg_bright;
    QPointer<QLabel> lbl_bg_alpha_val, lbl_bg_bright_val;
    QPointer<CheckBox> cb_blur_bg, cb_blur_subj;
    QPointer<Slider> slider_bg_blur, slider_subj_blur;
    QPointer<QLabel> logo_status_lbl, overlay_status_lbl;
    QPointer<CheckBox> cb_logo_apply, cb_overlay_apply;
    QPointer<Button> btn_logo_adjust, btn_overlay_adjust;
    QPointer<Slider> logo_alpha_slider, overlay_alpha_slider;
};

// Looks the operations give the tab's widgets; a null widget is skipped.
// A status box: "Loaded" in bright green, or "Not loaded" in grey.
void show_status_look(QLabel* label, bool loaded);
// A failed load: "Error loading" in red.
void show_load_error_look(QLabel* label);
void show_status_text(QLabel* label, const char* text, const char* colour);
// "Scale & Pan" / "Pin BG"; "Adjust Loc" / "Pin Logo" / "Adjust Locn";
// "Adjust Loc" / "Adjusting" / "Adjust".
void show_bg_adjust_look(Button* b, bool on);
void show_logo_adjust_look(Button* b, bool on);
void show_overlay_adjust_look(Button* b, bool on);
// "Snapped" while a snapshot is taken or held; "Holding" while held.
void show_snap_look(Button* b, bool snapped);
void show_hold_look(Button* b, bool holding);
// The creative tab's PAN button: "PAN ON" / "PAN OFF".
void show_pan_look(Button* b, bool on);

} // namespace lumivane::panel
