#pragma once

#include "common/clock.h"
#include "common/console.h"
#include "common/effect_switches.h"
#include "common/worker.h"
#include "tracking/tracking_channel.h"
#include "tracking/tracking_types.h"

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The tracking coordinator: decides from the effect switches which models are
// needed, feeds the worker a small frame and a job at 6 or 14 cycles a second,
// publishes its newest result whole for the render thread and moves the 3D
// object while the hand grabs it. Everything it reads or drives above the
// tracking folder comes through the ports the composition root wires.
namespace lumivane::tracking {

// The switches the needs are read from.
struct TrackingSwitches {
    common::EffectSwitches filters = common::EffectSwitches::empty();
    bool custom_logo_active = false;
    bool logo_adjust_mode = false;
    bool overlay_active = false;
    bool overlay_adjust_mode = false;
    bool soft_pan_active = false;
    bool custom_gif_active = false;
    bool obj_hand_manip_mode = false;
    bool face_mask_active = false;
};

// Effects that read the hand model's results, and the face model's.
inline constexpr std::array<common::Effect, 6> hand_features{
    common::Effect::Star,  common::Effect::Flame,   common::Effect::Zap2F,
    common::Effect::Zap2H, common::Effect::Chicken, common::Effect::Pointer};
inline constexpr std::array<common::Effect, 2> face_features{common::Effect::EyeColor,
                                                             common::Effect::FaceBlur};

struct TrackingNeeds {
    bool hands = false;
    bool face = false;
    bool any() const { return hands || face; }
    bool operator==(const TrackingNeeds&) const = default;
};
TrackingNeeds tracking_needs(const TrackingSwitches& s);

// The 3D object's position (scene units) and angles (degrees).
struct ObjectPose {
    double x = 0, y = 0, z = -5.0;
    double rot_x = 0, rot_y = 0, rot_z = 0;
};
// What one grab step posts: new x, y and the three angles.
struct GrabMove {
    double x = 0, y = 0, rot_x = 0, rot_y = 0, rot_z = 0;
};
// One smoothing step of the object toward the point of the 3D view under the
// grab (at the object's depth) and toward 1.5 times the hand's angles.
// Not clamped. Throws std::domain_error when the values are not finite.
GrabMove grab_step(const GrabData& grab, cv::Size frame, const ObjectPose& object);

// A result as it is published: a malformed field takes its absent form (pose
// points that are not six points: none; a grab that is not five finite
// numbers: none).
TrackingResult published_form(TrackingResult result);

struct CoordinatorPorts {
    std::function<bool()> is_running;     // absent: true
    std::function<bool()> render_enabled; // the pause event is set; absent: paused
    std::function<TrackingSwitches()> switches;
    // The camera's latest published frame, an image nobody writes while it is
    // held; empty for none (no camera, nothing published yet).
    std::function<cv::Mat()> camera_frame;
    // The soft-zoom crop (x1, y1, x2, y2); nullopt: none yet, the whole frame.
    std::function<std::optional<std::array<int, 4>>()> crop;
    std::function<cv::Size()> frame_size; // `w`, `h`
    // One immutable result, published whole to the render thread.
    std::function<void(std::shared_ptr<const TrackingResult>)> publish;
    std::function<ObjectPose()> object_pose;
    // Hands the move to the main thread; must not wait for it.
    std::function<void(const GrabMove&)> post_grab;
};

class TrackingCoordinator {
public:
    TrackingCoordinator(std::shared_ptr<TrackingChannel> channel, CoordinatorPorts ports,
                        common::Clock& clock);
    // Stops the thread (see stop).
    ~TrackingCoordinator();
    TrackingCoordinator(const TrackingCoordinator&) = delete;
    TrackingCoordinator& operator=(const TrackingCoordinator&) = delete;

    enum class Pass { Stopped, Paused, Idle, Waiting, Cycle };
    // One pass of the loop, with the sleep it asks for. Tests drive it.
    Pass step();

    void start();
    // Ends the loop and waits up to `timeout` seconds for it; a loop that does
    // not end in time is left to the process exit. False then.
    bool stop(double timeout = 1.0);

    // The result last published (on the coordinator's thread, or in a test
    // that drives step()).
    std::shared_ptr<const TrackingResult> published() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
    common::Worker thread_{"unified_tracking_update"};
};

} // namespace lumivane::tracking
