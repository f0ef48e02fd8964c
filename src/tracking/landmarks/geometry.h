#pragma once

#include "tracking/landmarker.h"

#include <opencv2/core.hpp>

#include <vector>

// The arithmetic around the detector and landmark models: anchors, box
// decoding, weighted suppression, regions of interest, the crop fed to a
// model and the way back to picture coordinates. Positions are normalised to
// the picture (x by width, y by height) unless a name says pixels.
namespace lumivane::tracking::landmarks {

// A rotated rectangle: centre and size normalised to the picture, rotation in
// radians (clockwise on screen, as y grows downwards).
struct NormRect {
    float x_center = 0, y_center = 0, width = 0, height = 0, rotation = 0;
};

struct Anchor {
    float x_center = 0, y_center = 0, w = 1, h = 1;
};

// The single-shot detector's anchor grid (anchors of fixed size 1).
struct AnchorOptions {
    int input_width = 0, input_height = 0;
    float offset_x = 0.5f, offset_y = 0.5f;
    std::vector<int> strides;
};

// One anchor per aspect ratio plus the interpolated one for every cell; layers
// of equal stride share one grid. Sizes are fixed at 1 (the boxes carry size).
std::vector<Anchor> ssd_anchors(const AnchorOptions& options);

struct Detection {
    float xmin = 0, ymin = 0, width = 0, height = 0; // box
    std::vector<cv::Point2f> keypoints;
    float score = 0;
};

struct DecodeOptions {
    int num_keypoints = 0;
    float scale = 0; // input size the raw offsets are given in (x, y, w, h alike)
    float min_score = 0.5f;
    float score_clip = 100.f;
};

// Boxes and keypoints of the anchors whose sigmoid score (of the clipped
// logit) reaches min_score. `boxes` holds per anchor x, y, w, h and then x, y
// per keypoint; `logits` one value per anchor.
std::vector<Detection> decode_detections(const float* boxes, int values_per_anchor,
                                         const float* logits, const std::vector<Anchor>& anchors,
                                         const DecodeOptions& options);

float box_iou(const Detection& a, const Detection& b);

// Weighted non-maximum suppression: the best remaining detection absorbs every
// one overlapping it by more than `threshold` (IoU); box and keypoints become
// the score-weighted mean of the group, the score stays the best one's.
std::vector<Detection> weighted_nms(std::vector<Detection> detections, float threshold);

// The picture's part of a letterboxed model input: left, top, right, bottom
// margins as fractions of the input.
struct Letterbox {
    float left = 0, top = 0, right = 0, bottom = 0;
};

// Moves a detection from the letterboxed input back onto the picture.
void remove_letterbox(Detection& d, const Letterbox& pad);

// Rectangle around a detection's box, turned so the line from keypoint
// `start` to `end` points at `target_angle` (radians, counter-clockwise from +x).
NormRect detection_to_rect(const Detection& d, int start, int end, float target_angle,
                           cv::Size image);

struct RectTransform {
    float scale_x = 1, scale_y = 1, shift_x = 0, shift_y = 0;
    bool square_long = false;
};

// Scales and shifts a rectangle in its own turned frame; square_long makes it
// square in pixels on its longer side first.
NormRect transform_rect(const NormRect& r, const RectTransform& t, cv::Size image);

// The hand's rectangle from its 21 landmarks: turned so the wrist → middle of
// the index, middle and ring finger bases points up, and tight around the
// points in that frame.
NormRect hand_landmarks_rect(const std::array<NormalizedLandmark, 21>& lm, cv::Size image);

// The face's rectangle: the points' axis-aligned bounds, turned by the eye
// corners `start` → `end`.
NormRect face_landmarks_rect(const std::vector<NormalizedLandmark>& lm, int start, int end,
                             cv::Size image);

// Wraps an angle into [-pi, pi).
float normalize_radians(float angle);

// Intersection over union of two rectangles, rotation ignored.
float rect_iou(const NormRect& a, const NormRect& b);

// Later rectangles win: each one drops the kept ones it overlaps by more than
// `threshold`, then is kept itself.
std::vector<NormRect> associate(const std::vector<NormRect>& first,
                                const std::vector<NormRect>& then, float threshold);

struct CropOptions {
    int width = 0, height = 0; // model input size
    bool keep_aspect = false;  // widen the region instead of stretching it
    bool zero_border = false;  // outside the picture: zeros, else the edge repeated
    float range_min = 0, range_max = 1;
};

// The model input for a region: the turned rectangle sampled bilinearly into
// a float32 HWC picture of the model's size with values in the range. Returns
// the letterbox margins the widening left.
Letterbox crop_to_tensor(const cv::Mat& rgb, const NormRect& roi, const CropOptions& options,
                         cv::Mat& dst);

// Landmarks given in the letterboxed crop (normalised to it) moved into the
// picture: margins removed, then rotated and placed by the region. z is scaled
// by the region's width like x.
void project_landmarks(std::vector<NormalizedLandmark>& lm, const Letterbox& pad,
                       const NormRect& roi, cv::Size image);

} // namespace lumivane::tracking::landmarks
