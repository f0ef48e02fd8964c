/*
 * Loops over short passes that read the ports afresh, so a switch changed elsewhere takes effect
 * on the next pass. A pass that is due for work feeds the worker first and then picks up whatever
 * result is ready, without waiting for the answer to the job it just sent. The newest result is
 * kept as an immutable snapshot, and what it contains sets the pace of later passes. The loop's
 * state sits in a core held by both the coordinator and its thread, so a loop that outlasts stop()
 * still has what it uses.
 */
#include "tracking/tracking_coordinator.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace lumivane::tracking {

namespace {

// Cycle starts are at least about 71 ms apart at the fast rate and about 167 ms at the slow one.
constexpr double fast_fps = 14.0;
constexpr double slow_fps = 6.0;
constexpr double wait_step_s = 0.005;
constexpr double idle_step_s = 0.05;

constexpr double view_half_angle_deg = 22.5; // of the 3D view's 45 degree field of view
// Share of the remaining distance covered per step: after five steps toward a fixed target, 0.75^5
// or about 24% of it is left.
constexpr double grab_smoothing = 0.25;
constexpr double grab_angle_gain = 1.5;

bool finite(double v) {
    return std::isfinite(v);
}

} // namespace

// The logo and the overlay ask for hands only while active and in adjust mode; soft pan, the GIF
// and object manipulation each ask on one flag alone.
TrackingNeeds tracking_needs(const TrackingSwitches& s) {
    TrackingNeeds n;
    for (auto key : hand_features)
        n.hands = n.hands || s.filters.on(key);
    n.hands = n.hands || (s.custom_logo_active && s.logo_adjust_mode) ||
              (s.overlay_active && s.overlay_adjust_mode) || s.soft_pan_active ||
              s.custom_gif_active || s.obj_hand_manip_mode;
    for (auto key : face_features)
        n.face = n.face || s.filters.on(key);
    n.face = n.face || s.face_mask_active;
    return n;
}

// Maps the grab pixel onto the plane at the object's depth, then blends. With z = -5 the view is 2
// * 5 * tan(22.5°) = 4.14 units high, and 7.36 wide for a 1920 x 1080 frame. A grab at x = 1440
// lies 0.25 of the width right of centre, so map_x is 1.84, and an object at x = 0 moves to 0.46.
GrabMove grab_step(const GrabData& grab, cv::Size frame, const ObjectPose& object) {
    const double w = frame.width, h = frame.height;
    const double frustum_h =
        2.0 * std::abs(object.z) * std::tan(view_half_angle_deg * std::numbers::pi / 180.0);
    const double frustum_w = frustum_h * (w / h);
    const double map_x = (grab.x / w - 0.5) * frustum_w;
    // Negated because pixel rows grow downward: a grab above the middle gives a positive y.
    const double map_y = -(grab.y / h - 0.5) * frustum_h;
    const double s = grab_smoothing;
    GrabMove m;
    m.x = object.x * (1 - s) + map_x * s;
    m.y = object.y * (1 - s) + map_y * s;
    m.rot_x = object.rot_x * (1 - s) + (grab.pitch * grab_angle_gain) * s;
    m.rot_y = object.rot_y * (1 - s) + (grab.yaw * grab_angle_gain) * s;
    m.rot_z = object.rot_z * (1 - s) + (grab.roll * grab_angle_gain) * s;
    // An empty frame size ends up here, since its divisions by zero give infinities or NaN.
    if (!(finite(m.x) && finite(m.y) && finite(m.rot_x) && finite(m.rot_y) && finite(m.rot_z)))
        throw std::domain_error("the grab gives no finite 3D values");
    return m;
}

TrackingResult published_form(TrackingResult r) {
    if (r.pose_pts.size() != 6)
        r.pose_pts.clear();
    // Only the angles are tested, because the grab's x and y are integers and cannot be NaN or
    // infinite.
    if (r.grab_data &&
        !(finite(r.grab_data->pitch) && finite(r.grab_data->yaw) && finite(r.grab_data->roll)))
        r.grab_data.reset();
    return r;
}

struct TrackingCoordinator::Core {
    Core(std::shared_ptr<TrackingChannel> ch, CoordinatorPorts p, common::Clock& c)
        : channel(std::move(ch)), ports(std::move(p)), clock(c) {}

    std::shared_ptr<TrackingChannel> channel;
    CoordinatorPorts ports;
    common::Clock& clock;
    // Set from the thread that calls start() or stop() and read by the loop, hence atomic.
    std::atomic<bool> stop_requested{false};

    // Coordinator thread only.
    double last_run_time = 0.0;
    // Starts as an empty result and not as null, so step() can read it before the worker has
    // answered anything.
    std::shared_ptr<const TrackingResult> published = std::make_shared<const TrackingResult>();
    cv::Mat tracking_frame;
    common::ThrottledLine error_line{1.0};

    Pass step();
    void clear_hands_and_face();
    void cycle(const TrackingSwitches& switches, const TrackingNeeds& needs);
    void feed(const TrackingNeeds& needs);
    void collect(const TrackingSwitches& switches);
    void publish(std::shared_ptr<const TrackingResult> r) {
        published = r;
        if (ports.publish)
            ports.publish(std::move(r));
    }
};

TrackingCoordinator::Pass TrackingCoordinator::Core::step() {
    if (stop_requested.load() || (ports.is_running && !ports.is_running()))
        return Pass::Stopped;
    if (!ports.render_enabled || !ports.render_enabled()) {
        clock.sleep_for(idle_step_s);
        return Pass::Paused;
    }
    const TrackingSwitches switches = ports.switches ? ports.switches() : TrackingSwitches{};
    const TrackingNeeds needs = tracking_needs(switches);
    if (!needs.any()) {
        clear_hands_and_face();
        clock.sleep_for(idle_step_s);
        return Pass::Idle;
    }
    // Fingers, palms or a face box without a pointer or eyes leave the loop at the slow rate.
    const bool has_targets = !published->pointers.empty() || published->eyes.has_value();
    const double frame_interval = 1.0 / (has_targets ? fast_fps : slow_fps);
    if (clock.now() - last_run_time < frame_interval) {
        clock.sleep_for(wait_step_s);
        return Pass::Waiting;
    }
    // Taken before the work, so the interval runs from start to start and a cycle that fails still
    // waits its full turn before the next.
    last_run_time = clock.now();
    cycle(switches, needs);
    return Pass::Cycle;
}

void TrackingCoordinator::Core::clear_hands_and_face() {
    const TrackingResult& p = *published;
    // Without this test an idle loop would publish another empty result on every 50 ms pass.
    if (p.pointers.empty() && p.fingers.empty() && p.palms.empty() && !p.eyes && !p.face_box)
        return; // already clear: nothing new for the render thread
    TrackingResult cleared;
    cleared.pose_pts = p.pose_pts; // the head pose and the grab stay as they were
    cleared.grab_data = p.grab_data;
    publish(std::make_shared<const TrackingResult>(std::move(cleared)));
}

void TrackingCoordinator::Core::cycle(const TrackingSwitches& switches,
                                      const TrackingNeeds& needs) {
    // If feed() throws, collect() is skipped and a waiting result stays in its queue for a later
    // cycle.
    try {
        feed(needs);
        collect(switches);
    } catch (const std::exception& e) {
        // The cycle ends; what was published stays. One line a second at most.
        error_line.print(std::string("Tracking cycle error: ") + e.what(), clock.now());
    } catch (...) {
        error_line.print("Tracking cycle error: unknown error", clock.now());
    }
}

void TrackingCoordinator::Core::feed(const TrackingNeeds& needs) {
    const cv::Mat cam_raw = ports.camera_frame ? ports.camera_frame() : cv::Mat();
    if (cam_raw.empty())
        return;
    // The shape is rows first, so the width is element 1 and the height element 0. The picture is
    // stretched to 320 x 180 whatever its proportions; the crop and frame size in the job let the
    // worker map points back.
    cv::resize(cam_raw, tracking_frame, cv::Size(tracking_frame_shape[1], tracking_frame_shape[0]),
               0, 0, cv::INTER_AREA);
    // The block always holds the newest frame, also while a job waits.
    channel->write_frame(tracking_frame);

    const cv::Size size = ports.frame_size ? ports.frame_size() : cam_raw.size();
    const std::array<int, 4> crop =
        ports.crop ? ports.crop().value_or(std::array<int, 4>{0, 0, size.width, size.height})
                   : std::array<int, 4>{0, 0, size.width, size.height};
    // A crop such as {100, 0, 100, 720} has no width and stops the cycle here, after the block has
    // already received the new frame.
    if (crop[2] <= crop[0] || crop[3] <= crop[1] || size.width <= 0 || size.height <= 0)
        throw std::invalid_argument("the zoom crop has no area");
    const TrackingJob job{crop[0],    crop[1],     crop[2],     crop[3],
                          size.width, size.height, needs.hands, needs.face};
    channel->track_in_q->try_put(job); // a full slot: no job this cycle
}

void TrackingCoordinator::Core::collect(const TrackingSwitches& switches) {
    std::optional<TrackingResult> latest = channel->track_out_q->try_get();
    if (!latest)
        return;
    // Malformed fields are removed before publishing, so the render thread and the grab step below
    // see the same result.
    auto result = std::make_shared<const TrackingResult>(published_form(std::move(*latest)));
    publish(result);

    // The hand-grab step, on the result just published.
    if (!switches.obj_hand_manip_mode || !result->grab_data)
        return;
    const cv::Size size = ports.frame_size ? ports.frame_size() : cv::Size();
    const ObjectPose object = ports.object_pose ? ports.object_pose() : ObjectPose{};
    // Runs once per collected result, so the object moves at the pace of the worker's answers. A
    // throw here leaves the result published and posts no move.
    const GrabMove move = grab_step(*result->grab_data, size, object);
    if (ports.post_grab)
        ports.post_grab(move);
}

TrackingCoordinator::TrackingCoordinator(std::shared_ptr<TrackingChannel> channel,
                                         CoordinatorPorts ports, common::Clock& clock)
    : core_(std::make_shared<Core>(std::move(channel), std::move(ports), clock)) {}

TrackingCoordinator::~TrackingCoordinator() {
    stop(); // a cycle stuck in a port holds its core; the process exit ends it
}

TrackingCoordinator::Pass TrackingCoordinator::step() {
    return core_->step();
}

void TrackingCoordinator::start() {
    if (!thread_.ended())
        throw std::logic_error("the tracking coordinator is already running");
    // Must come before the thread starts: a flag left over from an earlier stop() would end the
    // new loop on its first pass.
    core_->stop_requested = false;
    thread_.start([core = core_] {
        while (core->step() != Pass::Stopped) {
        }
    });
}

bool TrackingCoordinator::stop(double timeout) {
    // The loop reads the flag at the start of a pass, so it ends only after the current sleep or
    // cycle is over.
    core_->stop_requested = true;
    return thread_.stop(timeout);
}

// The snapshot stays valid for its holder after later cycles, since publishing swaps the pointer
// and leaves the old result untouched.
std::shared_ptr<const TrackingResult> TrackingCoordinator::published() const {
    return core_->published;
}

} // namespace lumivane::tracking
