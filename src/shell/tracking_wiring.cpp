// The tracking pair's wiring: the worker's models and the coordinator's ports
// over the render inputs, the camera and the 3D object.
#include "shell/lumivane.h"
#include "shell/scene_wiring.h"

#include "capture/threaded_camera.h"
#include "common/main_thread.h"
#include "landmarks/landmark_models.h"
#include "tracking/tracking_worker.h"

namespace lumivane::shell {

void Lumivane::start_tracking_channel() {
    tracking_channel = std::make_shared<tracking::TrackingChannel>();
    // The models are built on the worker thread: start-up does not wait for
    // them, and when they are missing the worker says so and answers empty.
    if (!landmark_models)
        landmark_models = tracking::landmarks::make_landmark_models;
    tracking_channel->start_worker(tracking::worker_body(landmark_models));
    tracking_channel->register_exit_cleanup();
}

tracking::CoordinatorPorts Lumivane::tracking_ports() {
    tracking::CoordinatorPorts p;
    p.is_running = [this] { return render_state.is_running.load(); };
    p.render_enabled = [this] { return render_state.render_pause_event.is_set(); };
    p.switches = [this] {
        tracking::TrackingSwitches s;
        s.filters = *inputs.filters.load();
        s.custom_logo_active = inputs.logo.load()->custom_logo_active;
        s.overlay_active = inputs.overlay.load()->overlay_active;
        const auto modes = inputs.modes.load();
        s.logo_adjust_mode = modes->logo_adjust_mode;
        s.overlay_adjust_mode = modes->overlay_adjust_mode;
        s.obj_hand_manip_mode = modes->obj_hand_manip_mode;
        s.soft_pan_active = inputs.zoom.load()->soft_pan_active;
        s.custom_gif_active = inputs.custom_gif.load()->custom_gif_active;
        s.face_mask_active = inputs.outputs.load()->face_mask_active;
        return s;
    };
    // The camera is made once at start-up; a copy taken under its read lock
    // is an image nobody writes while it is resized.
    p.camera_frame = [cam = vs] { return cam ? cam->synced_frame_copy() : cv::Mat(); };
    p.crop = [this]() -> std::optional<std::array<int, 4>> {
        return *render_state.current_crop.load();
    };
    p.frame_size = [this] { return inputs.sizes.load()->work; };
    p.publish = [this](std::shared_ptr<const tracking::TrackingResult> r) {
        inputs.tracking.publish(*r);
    };
    p.object_pose = [this] {
        const auto o = inputs.scene_object.load();
        return tracking::ObjectPose{o->position.x, o->position.y, o->position.z,
                                    o->rotation.x, o->rotation.y, o->rotation.z};
    };
    // Queued on the main thread's loop; the coordinator never waits for it.
    p.post_grab = [this](const tracking::GrabMove& m) {
        common::post_to_main(
            [this, m] { move_object_by_hand(*this, m.x, m.y, m.rot_x, m.rot_y, m.rot_z); },
            this);
    };
    return p;
}

void Lumivane::start_tracking_coordinator() {
    if (!tracking_channel || tracking_coordinator)
        return;
    tracking_coordinator = std::make_unique<tracking::TrackingCoordinator>(
        tracking_channel, tracking_ports(), common::SystemClock::instance());
    tracking_coordinator->start();
}

} // namespace lumivane::shell
