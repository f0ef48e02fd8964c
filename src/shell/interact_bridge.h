#pragma once

#include "media/live_text_controller.h"
#include "panel/interact_host.h"

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::shell {

class Lumivane;

// The interact tab's and the matting rows' view of the main window: the
// matting tuning channel, the render inputs they set, the live text and the
// custom GIF, and the windows other features open by command.
class InteractBridge : public panel::InteractHost {
public:
    explicit InteractBridge(Lumivane& w) : w_(w) {}

    void set_matting_field(panel::MattingField field, double value) override;
    bool custom_gif_toggled(bool ticked) override;
    void set_face_blur_res(double v) override;
    void set_face_blur_scale(double v) override;
    panel::Bgr eye_color_bgr() const override;
    void set_eye_color_bgr(const panel::Bgr& bgr) override;
    double eye_color_alpha() const override;
    void set_eye_color_alpha(double v) override;
    void set_eye_color_scale(double v) override;
    std::optional<panel::Bgr> choose_colour(const std::string& title,
                                            const panel::Bgr& current) override;
    void set_custom_filter_alpha(double v) override;
    void open_node_editor() override;
    void open_active_script_settings() override;
    void open_video_control() override;
    void set_apply_video_flag(bool on) override;
    void set_video_filter_alpha(double v) override;
    bool brb_active() const override;
    void set_brb_display_text(const std::string& text) override;
    void toggle_brb(const std::optional<std::string>& entry_text) override;
    panel::Bgr brb_text_color_bgr() const override;
    void set_brb_text_color_bgr(const panel::Bgr& bgr) override;
    void live_text_row_built() override;
    int blur_val() const override;
    void set_blur_val(int v) override;
    int blur_subj_val() const override;
    void set_blur_subj_val(int v) override;

    // Decodes the chosen file off the main thread; the result comes back to
    // the main thread, where it fills the custom GIF and switches it on, or
    // prints the failure line and unticks the box. A later tick or untick
    // makes an unfinished load's result void.
    void load_custom_gif(const std::string& path);

    // Tests answer the dialogs here; unset: the toolkit's dialogs.
    std::function<std::optional<panel::Bgr>(const std::string& title, const panel::Bgr&)>
        colour_dialog;
    std::function<std::string()> gif_dialog; // "" when cancelled

private:
    void run_if_offered(std::string_view id);
    void custom_gif_decoded(int load, const std::string& path, std::vector<cv::Mat> frames,
                            const std::string& error);
    Lumivane& w_;
    int gif_load_ = 0; // main thread only
    // Expires with the bridge, so a decode that ends later finds nothing to fill.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Makes the window's interact bridge and adds the interact tab's hooks to the
// live text's view.
void wire_interact(Lumivane& w, media::LiveTextView& text_view);

// After a settings document was applied: the interact tab's swatches and the
// eye colour box show the applied values.
void show_applied_interact(Lumivane& w);

} // namespace lumivane::shell
