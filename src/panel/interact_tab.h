#pragma once

#include "panel/interact_host.h"
#include "panel/scheduler.h"
#include "panel/widgets.h"

#include <QPointer>

#include <optional>
#include <string>

class QHBoxLayout;

namespace lumivane::panel {

// Hex text "#rrggbb" of a (B, G, R) colour, and back (leading '#'s dropped,
// either case).
QString bgr_to_hex(const Bgr& bgr);
Bgr hex_to_bgr(const QString& text);

// The "INTERACT & CUSTOM" tab's widgets and the state its controls keep,
// filled by the tab's two build steps. Main thread only.
struct InteractTab {
    // The live text entry's placeholder: ordinary text in the entry.
    static constexpr const char* kPlaceholder = "Type onto the Live view (hit Enter)... ";
    static constexpr const char* kRowText = "  Be right back ...";

    // Finger pointer and gestures.
    QPointer<CheckBox> cb_pointer;
    QPointer<QWidget> grid_frame;
    QPointer<CheckBox> cb_custom_gif;
    // Face blur and eye colour.
    QPointer<CheckBox> cb_face_blur;
    QPointer<Slider> face_blur_res_slider, face_blur_scale_slider;
    QPointer<CheckBox> cb_eye_color;
    QPointer<Button> btn_eye_color;
    QPointer<Slider> eye_alpha_slider, eye_size_slider;
    // Custom filters ("Apply" is the panel's apply_custom_switch).
    QPointer<QWidget> builder_frame, control_row;
    QPointer<Button> builder_btn;
    QPointer<Switch> default_on_switch;
    QPointer<Button> script_settings_btn;
    QPointer<Slider> custom_alpha_slider;
    std::optional<Scheduler::Id> default_on_timer;
    // Video and live text.
    QPointer<Button> btn_open_video;
    QPointer<Switch> apply_video_switch;
    QPointer<Slider> video_alpha_slider;
    QPointer<TextEntry> brb_entry;
    QPointer<Switch> brb_switch;
    QPointer<Button> btn_brb_color;
    // Blur intensity row.
    QPointer<CheckBox> cb_blur_bg_int, cb_blur_subj_int;
    QPointer<Slider> slider_bg_blur_int, slider_subj_blur_int;

    // The node editor shows the settings button, just left of the alpha
    // slider, while its pipeline holds a node, and hides it otherwise.
    void show_script_settings_button(bool shown);
    // The eye colour on the swatch and on the box's text.
    void show_eye_colour(const Bgr& bgr);
    // The live text colour on its swatch.
    void show_brb_colour(const Bgr& bgr);
    // "Show Text" to the live text's state, without its command.
    void set_brb_switch(bool on);
};

} // namespace lumivane::panel
