#pragma once

#include <opencv2/core.hpp>

#include <mutex>
#include <optional>
#include <vector>

// Records that travel between the tracking coordinator, the worker and the
// render loop. Coordinates are output-frame pixels.
namespace lumivane::tracking {

struct Pointer {
    double x = 0, y = 0;
    double pinch = 0; // distance used as the pointer's scale
};

struct Palm {
    double x = 0, y = 0;
    double width = 0;
};

struct Eyes {
    cv::Point2d right, left;
    double glow_radius = 0;
};

// One 3D-object move from a grab gesture.
struct GrabData {
    bool grabbing = false;
    double nx = 0, ny = 0;
    double n_rx = 0, n_ry = 0, n_rz = 0;
};

// A request from the coordinator: the soft-zoom crop the frame came from, the
// frame size it maps into and which models to run.
struct TrackingJob {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int frame_w = 0, frame_h = 0;
    bool run_hands = false;
    bool run_face = false;
};

// The worker's answer; empty lists when nothing was found.
struct TrackingResult {
    std::vector<Pointer> pointers;
    std::vector<std::vector<cv::Point2d>> fingers; // fingertips of each open hand
    std::vector<Palm> palms;
    std::optional<Eyes> eyes;
    std::optional<cv::Rect> face_box;
    std::vector<cv::Point2d> pose_pts;
    std::optional<GrabData> grab_data;
};

// The published results. `hand_lock` guards every field: the coordinator
// writes under it, the render loop copies under it.
struct TrackingResults {
    std::mutex hand_lock;
    std::vector<Pointer> current_pointers;
    std::vector<std::vector<cv::Point2d>> current_fingers;
    std::vector<Palm> current_palms;
    std::optional<Eyes> current_eyes;
    std::optional<cv::Rect> current_face_box;
    std::vector<cv::Point2d> current_pose_pts;
    std::optional<GrabData> current_grab_data;

    // Empties every result. Takes hand_lock.
    void reset() {
        std::lock_guard lock(hand_lock);
        current_pointers.clear();
        current_fingers.clear();
        current_palms.clear();
        current_eyes.reset();
        current_face_box.reset();
        current_pose_pts.clear();
    }
};

} // namespace lumivane::tracking
