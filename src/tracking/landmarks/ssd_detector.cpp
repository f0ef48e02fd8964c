#include "landmarks/ssd_detector.h"

#include <stdexcept>

namespace lumivane::tracking::landmarks {

SsdDetector::SsdDetector(const std::filesystem::path& file, const ModelSettings& s, SsdSpec spec)
    : model_(file, s), spec_(std::move(spec)) {
    anchors_ =
        ssd_anchors({model_.input_width(), model_.input_height(), 0.5f, 0.5f, spec_.strides});
    const auto& shapes = model_.output_shapes();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto last = shapes[i].empty() ? 0 : shapes[i].back();
        if (last == spec_.values_per_anchor)
            boxes_ = int(i);
        else if (last == 1)
            scores_ = int(i);
    }
    if (boxes_ < 0 || scores_ < 0)
        throw std::runtime_error(file.filename().string() + ": outputs are not the " + spec_.what +
                                 "'s boxes and scores");
}

std::vector<Detection> SsdDetector::detect(const cv::Mat& rgb, float min_score) {
    const NormRect whole{0.5f, 0.5f, 1.f, 1.f, 0.f};
    const Letterbox pad = crop_to_tensor(
        rgb, whole,
        {model_.input_width(), model_.input_height(), true, true, spec_.range_min, spec_.range_max},
        input_);
    model_.run(input_, out_);
    const auto& boxes = out_[boxes_].data;
    const auto& scores = out_[scores_].data;
    const std::size_t n = anchors_.size();
    if (boxes.size() != n * spec_.values_per_anchor || scores.size() != n)
        throw std::runtime_error(spec_.what + ": output size does not match its " +
                                 std::to_string(n) + " anchors");
    auto dets = decode_detections(boxes.data(), spec_.values_per_anchor, scores.data(), anchors_,
                                  {spec_.keypoints, float(model_.input_width()), min_score, 100.f});
    dets = weighted_nms(std::move(dets), spec_.nms_iou);
    for (auto& d : dets)
        remove_letterbox(d, pad);
    return dets;
}

} // namespace lumivane::tracking::landmarks
