#pragma once

#include "common/clock.h"
#include "effects/subject_edges.h"
#include "platform/key_state.h"
#include "platform/spout_sender.h"
#include "platform/virtual_camera.h"
#include "render/composition_stages.h"
#include "render/custom_graph.h"
#include "render/error_lines.h"
#include "render/face_stage.h"
#include "render/frame_source.h"
#include "render/gesture_stages.h"
#include "render/gl_context.h"
#include "render/mesh_composite.h"
#include "render/overlay_stage.h"
#include "render/render_state.h"
#include "render/scene_stage.h"

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Everything a render stage may use: the shared state it reads, the camera,
// the clock, the services of other subsystems, and the render thread's own
// state (written by the render thread only).
namespace lumivane::render {

struct Services {
    // Runs a callable on the main thread (the toolkit's after(0, ...)).
    std::function<void(std::function<void()>)> post_to_main;
    // Log policy of the diagnostic log; absent = nothing logged.
    std::function<void(const std::string& telemetry, double total_ms)> log_telemetry_cycle;
    // Main-thread save prompt after a snapshot; absent = nothing asked.
    std::function<void()> prompt_save_snapshot;
    // Starts the viewport thread (its body is the viewport window's); absent = none.
    std::function<void()> start_viewport_thread;
    std::function<std::unique_ptr<platform::VirtualCamera>(int w, int h, double fps)>
        open_virtual_camera;
    std::function<std::unique_ptr<platform::SpoutSender>()> create_spout_sender;
    // A filter script failed on the render thread (its traceback): switches
    // the panel's custom filter switch off and opens the crash window, from
    // the main thread. Absent: nothing shown.
    std::function<void(const std::string& error)> script_crashed;
    // The GL backend; null = GLFW.
    GlBackend* gl = nullptr;

    // The held keys of the tracking stage: the key state (null: no keys are
    // read), and what the main thread keeps current about the focus (absent:
    // not in front, not typing).
    std::shared_ptr<platform::KeyState> key_state;
    std::function<bool()> window_in_front;
    std::function<bool()> text_input_focused;
    // Posted to the main thread by the keys: the Software Zoom slider shows
    // 1.0 without running its callback; the frame-rate plot switch flips.
    std::function<void()> show_zoom_reset;
    std::function<void()> toggle_fps_plot;
    // Replaces the built-in gesture drawings (tests); null = built-in.
    std::shared_ptr<GestureEffects> gesture_effects;
};

// The program's own services: main-thread posting, the platform outputs, GLFW.
Services default_services();

struct LoopCounters {
    long long render_frame_count = 0;
    double fps_start_time = 0.0;
    // When set (benchmarks), each stage's seconds are added to its entry, in
    // the stage table's order.
    std::vector<double>* stage_seconds = nullptr;
};

struct OutputState {
    std::unique_ptr<platform::VirtualCamera> vcam;
    std::unique_ptr<platform::SpoutSender> spout_sender;
    std::optional<std::string> active_broadcast_mode; // none = reopen on the next tick
    std::unique_ptr<GlWindow> hidden_gl_window;
    std::optional<unsigned> mesh_shader_program;
    // 3D scene read-back (BGRA), sent to the Spout sender while a scene shows.
    cv::Mat custom_scene_frame;
    // Its mirrored copy for the sender; the read-back itself is never flipped.
    cv::Mat mirrored_scene_frame;
    // Of the current tick.
    std::string target_mode;
    bool needs_gpu = false;
};

struct IntakeCaches {
    cv::Mat cam_gamma_lut; // 1 x 256
    std::optional<double> last_cam_gamma;
    Lut8 cam_hue_lut{};
    std::optional<double> last_cam_hue;
    // Result buffers of gamma and hue, reused while no one else holds them.
    cv::Mat gamma_out, hsv, hue_out, wb_out;
    // Soft zoom destinations (overwritten by the next tick's zoom).
    cv::Mat zoom_frame, zoom_mask;
};

struct RenderContext {
    RenderContext(RenderState& state_, FrameSource& camera_, common::Clock& clock_,
                  Services services_)
        : state(state_), camera(camera_), clock(clock_), services(std::move(services_)) {}

    double now() const { return clock.now(); }
    GlBackend& gl() { return services.gl ? *services.gl : glfw_backend(); }
    void post(std::function<void()> fn) {
        if (services.post_to_main)
            services.post_to_main(std::move(fn));
    }

    RenderState& state;
    FrameSource& camera;
    common::Clock& clock;
    Services services;

    // The inputs as this tick took them (RenderLoop::tick, before the loop head).
    TickInputs in;
    LoopCounters loop;
    OutputState outputs;
    IntakeCaches intake;
    CompositionContext composition;
    MeshLayerState mesh;
    ImageLayerCaches image_layers;
    SceneStageState scene;              // 3D models and the scene render's GL objects
    FaceStageState face;                // eye glow, face blur and the face mask
    GraphBuffers custom_graph;          // `_dag_buffers`
    effects::EdgeScratch subject_edges; // the edge stage's buffers and running average
    cv::Mat video_scratch;              // the placed video before its blend
    GestureState gestures;              // the tracking stages and their drawings
    ErrorLines errors;
};

} // namespace lumivane::render
