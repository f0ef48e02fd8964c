#pragma once

#include "render/render_context.h"
#include "render/tick.h"

// The stages of one tick, in the order of the stage table (render_loop.cpp).
// Each takes the tick's frames and the context and passes `final` on; a stage
// its settings switch off leaves `final` as it is.
namespace lumivane::render::stages {

// 1: video window clock and its frame.
Flow video_clock(Tick& tick, RenderContext& ctx);
// 2: camera read, mask shift, failed camera, video as source, soft zoom.
Flow frame_intake(Tick& tick, RenderContext& ctx);
// 3: software white balance, gamma, hue; OpenCV threads. t1 after it.
Flow colour_correction(Tick& tick, RenderContext& ctx);
// 4: background working buffers; snapshot capture, freeze and flow state.
Flow snapshot_and_freeze_state(Tick& tick, RenderContext& ctx);
// 5: live and frozen backgrounds. t2 after it.
Flow prepare_backgrounds(Tick& tick, RenderContext& ctx);
// 6: hold background, or the live standard composite.
Flow compose_standard(Tick& tick, RenderContext& ctx);
// 7: live custom filter graph.
Flow run_custom_graph(Tick& tick, RenderContext& ctx);
// 8: fade-out, frozen and flow composition.
Flow compose_frozen_and_fade(Tick& tick, RenderContext& ctx);
// 9: frozen-mode script chain. t3 after it.
Flow run_frozen_chain(Tick& tick, RenderContext& ctx);
// 10: tracking snapshot, global keys and finger pan.
Flow tracking_and_pan(Tick& tick, RenderContext& ctx);
// 11: hand placement of overlay, logo and custom GIF.
Flow hand_placement(Tick& tick, RenderContext& ctx);
// 12: gesture effects.
Flow gesture_effects(Tick& tick, RenderContext& ctx);
// 13: eye colour and face blur.
Flow eye_colour_and_face_blur(Tick& tick, RenderContext& ctx);
// 14: subject edges.
Flow subject_edges(Tick& tick, RenderContext& ctx);
// 15: polygon mesh layer and GL mesh composite.
Flow mesh_layer(Tick& tick, RenderContext& ctx);
// 16: video overlay, overlay image and logo.
Flow video_overlay(Tick& tick, RenderContext& ctx);
// 17: 3D model upload.
Flow model_upload(Tick& tick, RenderContext& ctx);
// 18: 3D scene render, read-back and replacement of `final`.
Flow scene_render(Tick& tick, RenderContext& ctx);
// 19: 3D face mask.
Flow face_mask(Tick& tick, RenderContext& ctx);
// 20: finishing (pixelation, VHS, bypass, mirror, guides, panels, live text).
Flow finishing(Tick& tick, RenderContext& ctx);
// 21: snapshot countdown. t4 after it.
Flow snapshot_countdown(Tick& tick, RenderContext& ctx);
// 22: output delivery and viewport hand-off. t5 after it.
Flow deliver_output(Tick& tick, RenderContext& ctx);
// 23: frame count, frame rate, telemetry.
Flow frame_count_and_telemetry(Tick& tick, RenderContext& ctx);

// Sub-steps of the frame intake that other stage families provide.
// Video source decision: sets video_as_source / inject_video and hands the
// video frame (or none) to the camera.
void video_source(Tick& tick, RenderContext& ctx);
// Soft zoom about the pan centre; publishes current_crop.
void apply_soft_zoom(Tick& tick, RenderContext& ctx);
// Starts this tick's mesh rebuild on the mesh layer's thread when the mesh
// stage will want one, from the intake's mask; the stage takes it.
void mesh_rebuild_ahead(Tick& tick, RenderContext& ctx);
// Second half of the delivery stage: every second completed tick the viewport
// gets the frame (its thread is started on the first one); nothing while no
// viewport can be started.
void viewport_handoff(Tick& tick, RenderContext& ctx);

} // namespace lumivane::render::stages
