#pragma once

#include "common/event.h"
#include "common/shared_value.h"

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
    common::SharedValue<std::array<int, 4>> current_crop{std::array<int, 4>{0, 0, 1920, 1080}};

    // --- snapshot ----------------------------------------------------------------
    std::atomic<bool> snapshot_mode{false};
    // Seconds on the render clock (common::SystemClock) when Snap was pressed.
    std::atomic<double> snapshot_start_time{0.0};
    std::atomic<bool> is_snapped{false};
    common::SharedValue<cv::Mat> backimage; // empty pointer = none
};

} // namespace lumivane::render
