#pragma once

#include "tracking/landmarker.h"
#include "tracking/tracking_types.h"

#include <opencv2/core.hpp>

#include <vector>

// What the hand and face landmarks of one job mean: pointers, open hands,
// flat palms, the grab pose, eyes, the face box and the head-pose points.
// Plain arithmetic over a landmark list; nothing is clamped.
namespace lumivane::tracking {

// From landmarks normalised to the tracking frame to output pixels, through
// the job's frame size and soft-zoom crop.
struct FrameMapping {
    int w = 0, h = 0;   // output (working) frame size
    int x1 = 0, y1 = 0; // crop corner
    int crop_w = 0, crop_h = 0;

    // Throws std::invalid_argument when the crop or the frame has no area.
    static FrameMapping of(const TrackingJob& job);

    // Both truncate toward zero once, at the end. Face points sit one row
    // lower: the 1 is added inside the crop, before the zoom.
    cv::Point hand_point(const NormalizedLandmark& lm) const;
    cv::Point face_point(const NormalizedLandmark& lm) const;
    // The same for a normalised point given in full precision (the grab
    // midpoint; the models' landmarks are single precision).
    cv::Point hand_point(double u, double v) const;
    cv::Point face_point(double u, double v) const;
};

// Adds what one hand shows to `out`: at most one pointer, one fingers entry
// and one palm, and replaces out.grab_data when the hand grabs.
void read_hand(const HandLandmarks& hand, const FrameMapping& map, TrackingResult& out);

// Replaces eyes, face_box and pose_pts with those of `face` (478 points;
// fewer throws std::out_of_range).
void read_face(const FaceLandmarks& face, const FrameMapping& map, TrackingResult& out);

// The result of one job's landmarks: hands in the model's order, then faces
// (each face replaces the one before). A hand or face with a point that maps
// beyond a million pixels from the frame (or to no number) is left out: no
// pixel holds it, and sums of such points would overflow.
TrackingResult read_landmarks(const std::vector<HandLandmarks>& hands,
                              const std::vector<FaceLandmarks>& faces, const FrameMapping& map);

} // namespace lumivane::tracking
