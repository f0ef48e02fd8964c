#pragma once

#include "common/event.h"
#include "common/shared_value.h"
#include "render/freeze_state.h"
#include "render/render_inputs.h"
#include "render/video_feed.h"
#include "render/scene_requests.h"

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <memory>

// The render thread's shared state: the loop's run control, the grouped
// inputs (render_inputs.h), and what the render thread itself writes back.
// Scalars are atomics; compound values are replaced whole.
namespace lumivane::render {

struct RenderState {
    RenderState() { render_pause_event.set(); }
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;

    // --- run -----------------------------------------------------------------
    std::atomic<bool> is_running{true};
    common::Event render_pause_event; // set = render, clear = idle
    std::atomic<bool> show_telemetry{false};

    // --- inputs, read once per tick --------------------------------------------
    RenderInputs inputs;

    // --- requests taken once by the render thread ------------------------------
    // A camera switch sets this instead of touching the outputs itself: the
    // render thread closes the virtual camera, drops the sender, resizes the
    // hidden window to the working size and reopens the chosen output.
    std::atomic<bool> output_reset_requested{false};
    // Raised by the shortcuts, consumed by the pointer effect.
    std::atomic<bool> trigger_arrow_pin{false};
    std::atomic<bool> trigger_arrow_clear{false};
    // 3D model files for the render thread's GL context.
    SceneRequests scene_requests;

    // --- snapshot: requested on the main thread, taken by the render thread ----
    std::atomic<bool> snapshot_mode{false};
    // Seconds on the render clock (common::SystemClock) when Snap was pressed;
    // written before snapshot_mode.
    std::atomic<double> snapshot_start_time{0.0};
    std::atomic<bool> is_snapped{false};
    common::SharedValue<cv::Mat> backimage; // empty pointer = none

    // --- freeze and flow (compare-and-swap on both sides) ----------------------
    FreezeState freeze; // `current_mode`, `fade_start_time`, `frozen_frame`/`frozen_mask`

    // --- the video window: its player while the window exists, its recorder
    // while a recording runs (none otherwise) ---------------------------------
    common::SharedValue<std::shared_ptr<VideoFeed>> video_feed;
    common::SharedValue<std::shared_ptr<OutputRecorder>> output_recorder;

    // --- written by the render thread only ------------------------------------
    std::atomic<double> current_fps{0.0};
    std::atomic<double> last_frame_time{0.0}; // clock time of the last delivered frame
    std::atomic<bool> live_window_active{false};
    std::atomic<bool> viewport_thread_active{false};
    // Latest frame for the viewport window, every second completed tick; a
    // published frame is never written again (read it through the pointer).
    common::SharedValue<cv::Mat> viewport_frame;
    // (x1, y1, x2, y2) of the soft zoom, read by tracking.
    common::SharedValue<std::array<int, 4>> current_crop{std::array<int, 4>{0, 0, 1920, 1080}};
};

} // namespace lumivane::render
