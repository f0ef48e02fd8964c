#pragma once

#include "landmarks/geometry.h"
#include "landmarks/onnx_model.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumivane::tracking::landmarks {

// What tells the single-shot detectors apart: the palm and the face detector
// run the same way with these values.
struct SsdValues {
    std::string what;      // "palm detector", for errors
    int values_per_anchor; // box (4) and keypoints (2 each)
    int keypoints;
    float range_min, range_max; // input value range
    std::vector<int> strides;   // anchor layers
    float nms_iou;
};

// A converted single-shot detector on the whole picture (letterboxed to its
// input): boxes [1, N, values] and scores [1, N, 1], in either order, decoded
// against its anchors and merged by weighted suppression; detections
// normalised to the picture.
class SsdDetector {
public:
    // Throws std::runtime_error naming the file when the outputs are not boxes and scores.
    SsdDetector(const std::filesystem::path& file, const ModelSettings& settings, SsdValues values);

    // Throws std::runtime_error when a run's outputs do not match the anchors.
    std::vector<Detection> detect(const cv::Mat& rgb, float min_score);

private:
    OnnxModel model_;
    SsdValues values_;
    std::vector<Anchor> anchors_;
    int boxes_ = -1, scores_ = -1;
    cv::Mat input_;
    std::vector<OutputTensor> out_;
};

} // namespace lumivane::tracking::landmarks
