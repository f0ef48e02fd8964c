#pragma once

#include <filesystem>

// Where set-up leaves the converted hand and face models.
namespace lumivane::tracking::landmarks {

inline constexpr const char* palm_detection_file = "palm_detection_lite.onnx";
inline constexpr const char* hand_landmark_file = "hand_landmark_lite.onnx";
inline constexpr const char* face_detection_file = "face_detection_short_range.onnx";
inline constexpr const char* face_landmark_file = "face_landmark_with_attention.onnx";

// LUMIVANE_TRACKING_MODELS when set; otherwise "tracking" in the set-up cache
// (LUMIVANE_CACHE, else $XDG_CACHE_HOME/lumivane, else ~/.cache/lumivane).
std::filesystem::path model_folder();

} // namespace lumivane::tracking::landmarks
