#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <vector>

// Records that travel between the tracking coordinator, the worker and the
// render loop. Coordinates are output-frame pixels.
namespace lumivane::tracking {

// One hand whose index finger is extended: the fingertip, and its distance
// to the thumb tip.
struct Pointer {
    int x = 0, y = 0;
    double pinch = 0;
    bool operator==(const Pointer&) const = default;
};

// Fingertips of one open hand: thumb, index, middle, ring, little.
using Fingers = std::array<cv::Point, 5>;

// A flat hand: the knuckle at the base of the middle finger and the hand's width.
struct Palm {
    int x = 0, y = 0;
    double width = 0;
    bool operator==(const Palm&) const = default;
};

// Iris centres (the face model's right eye first) and the glow radius.
struct Eyes {
    cv::Point right_eye, left_eye;
    int glow_size = 3;
    bool operator==(const Eyes&) const = default;
};

// The padded face rectangle as left, top, right, bottom. Not normalised: a
// face seen upside down gives x2 < x1 or y2 < y1.
struct FaceBox {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const FaceBox&) const = default;
};

// The grab pose of a hand: the point between thumb and index tips, and the
// hand's pitch, yaw and roll in degrees.
struct GrabData {
    int x = 0, y = 0;
    double pitch = 0, yaw = 0, roll = 0;
    bool operator==(const GrabData&) const = default;
};

// A request from the coordinator: the soft-zoom crop the frame came from, the
// frame size it maps into and which models to run.
struct TrackingJob {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int frame_w = 0, frame_h = 0;
    bool run_hands = false;
    bool run_face = false;
};

// The worker's answer, and what the coordinator publishes for the render
// thread: empty lists and no values when nothing was found. Points are
// output-frame pixels, not clamped.
struct TrackingResult {
    std::vector<Pointer> pointers;
    std::vector<Fingers> fingers;
    std::vector<Palm> palms;
    std::optional<Eyes> eyes;
    std::optional<FaceBox> face_box;
    std::vector<cv::Point> pose_pts; // six points, or none
    std::optional<GrabData> grab_data;
    bool operator==(const TrackingResult&) const = default;
};

} // namespace lumivane::tracking
