#pragma once

#include <array>
#include <optional>
#include <string>

namespace lumivane::panel {

// The camera's matting tuning values, one per tuning row.
enum class MattingField {
    AiDownsample,
    AntiAlias,
    Choke,
    Feather,
    Clip,
    Boost,
    Dilate,
    Smooth,
    ShiftX
};

using Bgr = std::array<int, 3>; // blue, green, red, 0..255 each

// What the interact tab and the matting tuning rows set in the rest of the
// program. The main window implements it; tests use a recording fake. Main
// thread only; every setter publishes its value for the other threads at once.
class InteractHost {
public:
    virtual ~InteractHost() = default;

    // One field of the matting tuning. The tuning is published whole to the
    // camera object the window holds and to any camera that replaces it.
    virtual void set_matting_field(MattingField field, double value) = 0;

    // The hand-following GIF's box was just ticked (asks for a file and loads
    // it) or unticked. Returns whether the GIF is on afterwards.
    virtual bool custom_gif_toggled(bool ticked) = 0;

    virtual void set_face_blur_res(double v) = 0;
    virtual void set_face_blur_scale(double v) = 0;
    virtual Bgr eye_color_bgr() const = 0;
    virtual void set_eye_color_bgr(const Bgr& bgr) = 0;
    virtual double eye_color_alpha() const = 0;
    virtual void set_eye_color_alpha(double v) = 0;
    virtual void set_eye_color_scale(double v) = 0;

    // The toolkit's colour dialog; nullopt when cancelled.
    virtual std::optional<Bgr> choose_colour(const std::string& title, const Bgr& current) = 0;

    virtual void set_custom_filter_alpha(double v) = 0;
    // The node editor's window: made, or the existing one shown and focused.
    // The panel has switched the pipeline on before either call.
    virtual void open_node_editor() = 0;
    virtual void open_active_script_settings() = 0;

    // The video window: made, or the existing one raised. The panel has
    // switched the video layer on before the call.
    virtual void open_video_control() = 0;
    virtual void set_apply_video_flag(bool on) = 0;
    virtual void set_video_filter_alpha(double v) = 0;

    // The live text on the output.
    virtual bool brb_active() const = 0;
    virtual void set_brb_display_text(const std::string& text) = 0;
    // Flips the live text; with the entry's text when the "Show Text" switch
    // asks, without it for the entry's Return.
    virtual void toggle_brb(const std::optional<std::string>& entry_text) = 0;
    virtual Bgr brb_text_color_bgr() const = 0;
    virtual void set_brb_text_color_bgr(const Bgr& bgr) = 0;
    // The live text row exists: its colour and size are the program's now.
    virtual void live_text_row_built() = 0;

    // Blur amounts the render loop uses.
    virtual int blur_val() const = 0;
    virtual void set_blur_val(int v) = 0;
    virtual int blur_subj_val() const = 0;
    virtual void set_blur_subj_val(int v) = 0;
};

} // namespace lumivane::panel
