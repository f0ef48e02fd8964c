/*
 * Runs a single-shot detection model on a whole picture and returns merged detections. The
 * constructor builds the anchors from the model's input size and finds out which output holds
 * boxes and which scores. Each detect call then letterboxes the picture, runs the model, decodes
 * against those anchors, merges overlaps and undoes the letterbox. The input matrix and output
 * tensors are members, reused from call to call.
 */
#include "landmarks/ssd_detector.h"

#include <stdexcept>

namespace lumivane::tracking::landmarks {

SsdDetector::SsdDetector(const std::filesystem::path& file, const ModelSettings& s,
                         SsdValues values)
    : model_(file, s), values_(std::move(values)) {
    anchors_ =
        ssd_anchors({model_.input_width(), model_.input_height(), 0.5f, 0.5f, values_.strides});
    const auto& shapes = model_.output_shapes();
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        // The last dimension tells the outputs apart: with 18 values per anchor, [1, N, 18] is
        // boxes and [1, N, 1] is scores.
        const auto last = shapes[i].empty() ? 0 : shapes[i].back();
        if (last == values_.values_per_anchor)
            boxes_ = int(i);
        else if (last == 1)
            scores_ = int(i);
    }
    if (boxes_ < 0 || scores_ < 0)
        throw std::runtime_error(file.filename().string() + ": outputs are not the " +
                                 values_.what + "'s boxes and scores");
}

std::vector<Detection> SsdDetector::detect(const cv::Mat& rgb, float min_score) {
    const NormRect whole{0.5f, 0.5f, 1.f, 1.f, 0.f};
    const Letterbox pad = crop_to_tensor(rgb, whole,
                                         {model_.input_width(), model_.input_height(), true, true,
                                          values_.range_min, values_.range_max},
                                         input_);
    model_.run(input_, out_);
    const auto& boxes = out_[boxes_].data;
    const auto& scores = out_[scores_].data;
    const std::size_t n = anchors_.size();
    // The decoder gets bare pointers without lengths, so the sizes are checked first: 2016 anchors
    // of 18 values need 36288 box values and 2016 scores.
    if (boxes.size() != n * values_.values_per_anchor || scores.size() != n)
        throw std::runtime_error(values_.what + ": output size does not match its " +
                                 std::to_string(n) + " anchors");
    auto dets =
        decode_detections(boxes.data(), values_.values_per_anchor, scores.data(), anchors_,
                          {values_.keypoints, float(model_.input_width()), min_score, 100.f});
    dets = weighted_nms(std::move(dets), values_.nms_iou);
    // Merging works in the coordinates of the padded input; only the detections left after it are
    // mapped back to the picture.
    for (auto& d : dets)
        remove_letterbox(d, pad);
    return dets;
}

} // namespace lumivane::tracking::landmarks
