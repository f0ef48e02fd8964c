#pragma once

#include "tracking/landmarker.h"

#include <opencv2/core.hpp>

#include <map>

// Hand-made landmark lists in output pixels of a 1280 x 720 frame without
// zoom. Each point is put at a pixel's centre, so the single-precision
// landmark maps back to exactly that pixel.
namespace lumivane::tracking::fixtures {

inline constexpr int W = 1280, H = 720;

inline NormalizedLandmark hand_px(int x, int y, float z = 0) {
    return {float((x + 0.5) / W), float((y + 0.5) / H), z};
}
// Face points sit one row lower than hand points of the same landmark.
inline NormalizedLandmark face_px(int x, int y) {
    return {float((x + 0.5) / W), float((y - 1 + 0.5) / H), 0};
}

// An open right hand, fingers up, wrist at (600, 600): every finger
// extended, thumb out, thumb and index tips 170 px apart, knuckles 5 and 17
// 100 px apart, index knuckle straight above the wrist: it grabs.
inline const std::map<int, cv::Point>& open_hand_points() {
    static const std::map<int, cv::Point> p{
        {0, {600, 600}},  {1, {570, 570}},  {2, {550, 530}},  {3, {530, 490}},  {4, {510, 450}},
        {5, {600, 450}},  {6, {595, 380}},  {7, {592, 340}},  {8, {590, 300}},  {9, {640, 445}},
        {10, {640, 370}}, {11, {640, 325}}, {12, {640, 285}}, {13, {680, 450}}, {14, {685, 380}},
        {15, {688, 340}}, {16, {690, 305}}, {17, {700, 450}}, {18, {705, 390}}, {19, {708, 365}},
        {20, {710, 340}}};
    return p;
}

inline HandLandmarks hand_from(std::map<int, cv::Point> pts, cv::Point shift = {0, 0}) {
    HandLandmarks h;
    h.handedness = "Right";
    for (const auto& [i, p] : pts)
        h.landmarks[i] = hand_px(p.x + shift.x, p.y + shift.y);
    return h;
}

inline HandLandmarks open_hand(cv::Point shift = {0, 0}) {
    return hand_from(open_hand_points(), shift);
}

// 478 points at the frame centre, with the given ones placed.
inline FaceLandmarks face_with(const std::map<int, cv::Point>& pts) {
    FaceLandmarks f;
    f.landmarks.assign(478, face_px(640, 360));
    for (const auto& [i, p] : pts)
        f.landmarks[i] = face_px(p.x, p.y);
    return f;
}

} // namespace lumivane::tracking::fixtures
