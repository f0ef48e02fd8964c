/*
 * Finds hands in a picture in two stages: a palm detector proposes turned regions, and a landmark
 * model reads 21 points from each. HandTracker joins them by giving RegionTracker three callbacks:
 * palms to regions, region to landmarks, and landmarks to the next region. Those regions outlive a
 * call, so pictures should arrive in order, and an unusable one clears them. The two ONNX classes
 * hide the sessions behind the interfaces HandTracker works with.
 */
#include "landmarks/hand_landmarker.h"

#include "landmarks/ssd_detector.h"

#include <cmath>
#include <stdexcept>

namespace lumivane::tracking::landmarks {

namespace {

constexpr float kPi = 3.14159265358979f;

// Four anchor layers at 192 × 192, one of stride 8 and three sharing stride 16
// (2016 anchors); seven keypoints; input values 0..1.
class OnnxPalmDetector : public PalmDetector {
public:
    // Each anchor has 18 values: 4 for the box and 2 for each of 7 keypoints. At two anchors per
    // cell and layer, stride 8 gives 24 × 24 × 2 = 1152 and the three stride 16 layers 12 × 12 × 6
    // = 864, together 2016.
    OnnxPalmDetector(const std::filesystem::path& file, const ModelSettings& s)
        : ssd_(file, s, {"palm detector", 18, 7, 0.f, 1.f, {8, 16, 16, 16}, 0.3f}) {}

    std::vector<Detection> detect(const cv::Mat& rgb, float min_score) override {
        return ssd_.detect(rgb, min_score);
    }

private:
    SsdDetector ssd_;
};

class OnnxHandModel : public HandModel {
public:
    OnnxHandModel(const std::filesystem::path& file, const ModelSettings& s) : model_(file, s) {
        // Landmarks [1, 63], presence [1, 1], handedness [1, 1], world landmarks [1, 63].
        const auto& shapes = model_.output_shapes();
        // Outputs are told apart by element count, so their order matters: the first single value
        // is taken as presence and the second as handedness. The world landmarks also count 63 and
        // are passed over because landmarks_ is already set.
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            int64_t n = 1;
            for (auto d : shapes[i])
                n *= d;
            if (n == 63 && landmarks_ < 0)
                landmarks_ = int(i);
            else if (n == 1 && presence_ < 0)
                presence_ = int(i);
            else if (n == 1 && handedness_ < 0)
                handedness_ = int(i);
        }
        // An index still at -1 was not found; stopping here keeps run() from indexing out_ with
        // it.
        if (landmarks_ < 0 || presence_ < 0 || handedness_ < 0)
            throw std::runtime_error(file.filename().string() +
                                     ": outputs are not the hand model's landmarks and scores");
    }

    HandModelResult run(const cv::Mat& rgb, const NormRect& roi) override {
        const int w = model_.input_width(), h = model_.input_height();
        // The region is widened to the input's aspect, not stretched, and pad records the margins
        // this adds. project_landmarks needs the same pad and roi to undo the crop.
        const Letterbox pad = crop_to_tensor(rgb, roi, {w, h, true, false, 0.f, 1.f}, input_);
        model_.run(input_, out_);
        HandModelResult r;
        r.presence = out_[presence_].data.at(0);
        set_handedness(r.hand, out_[handedness_].data.at(0));
        const auto& v = out_[landmarks_].data;
        std::vector<NormalizedLandmark> lm(21);
        // With an input 224 wide, x = 112 becomes 0.5 and z = 22.4 becomes 22.4 / 224 / 0.4 =
        // 0.25.
        for (int i = 0; i < 21; ++i)
            // z shares x's scale; the model's z runs 1 / 0.4 times wider.
            lm[i] = {v[3 * i] / w, v[3 * i + 1] / h, v[3 * i + 2] / w / 0.4f};
        project_landmarks(lm, pad, roi, rgb.size());
        std::copy(lm.begin(), lm.end(), r.hand.landmarks.begin());
        return r;
    }

private:
    OnnxModel model_;
    int landmarks_ = -1, presence_ = -1, handedness_ = -1;
    // Reused by every run(), so one instance must not run twice at the same time.
    cv::Mat input_;
    std::vector<OutputTensor> out_;
};

} // namespace

// A score of 0.3 gives "Right" with 0.7, so for inputs in 0..1 the stored score is at least 0.5.
void set_handedness(HandLandmarks& hand, float left_score) {
    if (left_score >= 0.5f) {
        hand.handedness = "Left";
        hand.handedness_score = left_score;
    } else {
        hand.handedness = "Right";
        hand.handedness_score = 1.f - left_score;
    }
}

bool usable_picture(const cv::Mat& rgb) {
    return !rgb.empty() && rgb.type() == CV_8UC3 && rgb.cols >= 8 && rgb.rows >= 8;
}

NormRect palm_to_hand_rect(const Detection& palm, cv::Size image) {
    // Keypoint 0 is the wrist's centre, 2 the middle finger's base.
    const NormRect r = detection_to_rect(palm, 0, 2, kPi / 2, image);
    // The palm box is squared on its longer side and then enlarged, so 100 × 80 pixels becomes 260
    // × 260. The negative y shift moves it towards the fingers, which point up in the turned
    // frame.
    return transform_rect(r, {2.6f, 2.6f, 0.f, -0.5f, true}, image);
}

NormRect hand_landmarks_to_next_rect(const HandLandmarks& hand, cv::Size image) {
    // Gentler than the palm's factors, since these bounds already span the fingers.
    return transform_rect(hand_landmarks_rect(hand.landmarks, image), {2.f, 2.f, 0.f, -0.1f, true},
                          image);
}

HandTracker::HandTracker(std::unique_ptr<PalmDetector> palms, std::unique_ptr<HandModel> model,
                         const HandsOptions& options)
    : palms_(std::move(palms)), model_(std::move(model)), options_(options) {}

std::vector<HandLandmarks> HandTracker::process(const cv::Mat& rgb) {
    return process_beside(rgb, run_in_turn, {});
}

std::vector<HandLandmarks> HandTracker::process_beside(const cv::Mat& rgb, const RunBeside& beside,
                                                       const std::function<void()>& also) {
    if (!usable_picture(rgb)) {
        // Dropping the regions makes the next usable picture start from detection instead of stale
        // places.
        regions_.reset();
        // The caller's work runs even without a picture. process() passes an empty function, and
        // calling that would throw.
        if (also)
            also();
        return {};
    }
    const cv::Size size = rgb.size();
    // A negative hand limit counts as 0. The callbacks hold rgb and size by reference, so they
    // must not be called after track() returns.
    return regions_.track(
        size, std::max(0, options_.max_num_hands), options_.static_image_mode,
        options_.min_tracking_confidence,
        [&] {
            std::vector<NormRect> out;
            for (const auto& d : palms_->detect(rgb, options_.min_detection_confidence))
                out.push_back(palm_to_hand_rect(d, size));
            return out;
        },
        [&](const NormRect& roi) { return model_->run(rgb, roi); },
        [](HandModelResult& r) -> HandLandmarks& { return r.hand; }, hand_landmarks_to_next_rect,
        beside, also);
}

std::unique_ptr<PalmDetector> make_onnx_palm_detector(const std::filesystem::path& file,
                                                      const ModelSettings& settings) {
    return std::make_unique<OnnxPalmDetector>(file, settings);
}

std::unique_ptr<HandModel> make_onnx_hand_model(const std::filesystem::path& file,
                                                const ModelSettings& settings) {
    return std::make_unique<OnnxHandModel>(file, settings);
}

} // namespace lumivane::tracking::landmarks
