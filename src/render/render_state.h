#pragma once

#include "common/event.h"
#include "common/shared_value.h"
#include "render/freeze_state.h"

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// State the render thread reads from the rest of the program (control panel,
// start-up, camera control, media tools). Scalars are atomics; compound values
// are replaced whole. Defaults are the values used when nothing has set them.
namespace lumivane::render {

using Lut8 = std::array<std::uint8_t, 256>;
Lut8 identity_lut();

// The effect switches (`filters`): named on/off values in their saved order.
// An absent name reads as off; set() adds a name that is missing.
class FilterSwitches {
public:
    using Items = std::vector<std::pair<std::string, bool>>;

    FilterSwitches(); // the 21 default names, all off
    bool operator[](std::string_view name) const { return on(name); }
    bool on(std::string_view name) const;
    void set(std::string_view name, bool value);
    Items items() const;
    void assign(Items items);

    // "Palette", "Palette Subj", ..., "Edge Subject", in their fixed order.
    static const std::vector<std::string>& default_names();

private:
    mutable std::mutex mutex_;
    Items items_;
};

struct RenderState {
    RenderState() { render_pause_event.set(); }
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;

    // --- run -----------------------------------------------------------------
    std::atomic<bool> is_running{true};
    common::Event render_pause_event; // set = render, clear = idle
    std::atomic<bool> show_telemetry{false};
    std::atomic<double> current_fps{0.0}; // written by the render thread only

    // --- sizes -----------------------------------------------------------------
    std::atomic<int> w{1920};
    std::atomic<int> h{1080};
    std::atomic<int> out_w{1920};
    std::atomic<int> out_h{1080};

    // --- outputs ---------------------------------------------------------------
    common::SharedValue<std::string> broadcast_mode{std::string("Virtual Cam")};
    // A camera switch sets this instead of touching the outputs itself: the
    // render thread closes the virtual camera, drops the sender, resizes the
    // hidden window to w x h and reopens the chosen output at the new size.
    std::atomic<bool> output_reset_requested{false};
    std::atomic<bool> live_window_flag{false};
    std::atomic<bool> live_window_active{false};
    std::atomic<bool> viewport_thread_active{false};
    // Latest frame for the viewport window, every second completed tick; a
    // published frame is never written again (read it through the pointer).
    common::SharedValue<cv::Mat> viewport_frame;
    std::atomic<bool> render_3d_scene{false};
    std::atomic<bool> face_mask_active{false};
    std::atomic<bool> is_mirrored{false};
    FilterSwitches filters;

    // --- software colour correction of the camera image ------------------------
    std::atomic<int> software_wb{0};    // -100..100, 0 = off
    common::SharedValue<Lut8> wb_lut_B; // absent until the balance row exists
    common::SharedValue<Lut8> wb_lut_R;
    std::atomic<double> cam_gamma{1.0}; // 0.1..3.0, 1.0 = off
    std::atomic<double> cam_hue{0.0};   // -40..40 degrees, 0.0 = off

    // --- soft zoom and pan -----------------------------------------------------
    std::atomic<double> soft_zoom_val{1.0};
    std::atomic<int> pan_x{960};
    std::atomic<int> pan_y{540};
    std::atomic<bool> is_panning{false};
    std::atomic<bool> soft_pan_active{false};
    // (x1, y1, x2, y2) of the soft zoom, read by tracking.
    common::SharedValue<std::array<int, 4>> current_crop{std::array<int, 4>{0, 0, 1920, 1080}};

    // --- snapshot ----------------------------------------------------------------
    std::atomic<bool> snapshot_mode{false};
    // Seconds on the render clock (common::SystemClock) when Snap was pressed.
    std::atomic<double> snapshot_start_time{0.0};
    std::atomic<bool> is_snapped{false};
    common::SharedValue<cv::Mat> backimage; // empty pointer = none

    // --- freeze, hold and background ------------------------------------------
    FreezeState freeze; // `current_mode`, `fade_start_time`, `frozen_frame`/`frozen_mask`
    std::atomic<bool> hold_background{false};
    std::atomic<double> bg_blend_val{1.0};  // snapshot over camera, 0..1
    std::atomic<double> bg_bright_val{1.0}; // snapshot brightness factor
    std::atomic<bool> custom_bg_active{false};
    std::atomic<double> custom_bg_alpha{0.25};
    common::SharedValue<cv::Mat> processed_bg; // prepared custom background; empty = none
    common::SharedValue<std::string> custom_bg_path{std::string()};
    std::atomic<double> bg_scale_x{1.0};
    std::atomic<double> bg_scale_y{1.0};
    std::atomic<int> bg_pan_x{0};
    std::atomic<int> bg_pan_y{0};
    std::atomic<bool> bg_flip_h{false};
    std::atomic<int> bg_additive_bright{0};
    std::atomic<double> live_bg_bright{1.0};
    std::atomic<double> live_bg_contrast{1.0};
    std::atomic<double> live_bg_sat{1.0};
    std::atomic<int> blur_val{8};
    std::atomic<int> pixel_val{3};
    common::SharedValue<cv::Mat> palette_lut; // 1 x 256 uint8; empty = none
    // The video window as the background reads it (absent window: all false).
    std::atomic<bool> video_window_open{false};
    std::atomic<bool> is_video_bg{false};
    std::atomic<bool> is_video_enabled{false};

    // --- subject ----------------------------------------------------------------
    std::atomic<double> body_bright{1.15};
    std::atomic<double> body_contrast{1.0};
    std::atomic<double> body_gamma{1.0};
    std::atomic<double> body_balance{0.0};
    std::atomic<double> body_sat{1.0};
    std::atomic<int> blur_subj_val{8};
    std::atomic<int> pixel_subj_val{3};
    common::SharedValue<cv::Mat> palette_subj_lut; // 1 x 256 uint8; empty = none
    std::atomic<int> gap_width{0};
    // The custom filter graph reads the composite's intermediate buffers.
    std::atomic<bool> custom_pipeline_flag{false};

    // --- finishing --------------------------------------------------------------
    std::atomic<int> pixel_all_val{3};
    std::atomic<int> vhs_damage{3};
    std::atomic<bool> bypass_all_active{false};
    std::atomic<bool> obj_hand_manip_mode{false};
    // Requests raised by the shortcuts, consumed by the pointer effect.
    std::atomic<bool> trigger_arrow_pin{false};
    std::atomic<bool> trigger_arrow_clear{false};
    std::atomic<bool> bg_interactive_mode{false};
    std::atomic<bool> overlay_adjust_mode{false};
    std::atomic<bool> video_adjust_mode{false};
    std::atomic<bool> show_fps_plot_flag{false};
    std::atomic<double> hist_zoom_val{255.0};
    std::atomic<bool> hist_log_mode{false};
    std::atomic<bool> brb_active{false};
    common::SharedValue<std::string> brb_display_text{std::string(" Be right back ...")};
    std::atomic<double> brb_text_size{14.0};
    common::SharedValue<std::array<int, 3>> brb_text_color_bgr{std::array<int, 3>{144, 255, 144}};
};

} // namespace lumivane::render
