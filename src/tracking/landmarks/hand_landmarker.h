#pragma once

#include "landmarks/geometry.h"
#include "landmarks/onnx_model.h"
#include "landmarks/region_tracker.h"
#include "tracking/landmarker.h"

#include <memory>

namespace lumivane::tracking::landmarks {

// Finds palms in a whole picture; detections normalised to the picture.
class PalmDetector {
public:
    virtual ~PalmDetector() = default;
    virtual std::vector<Detection> detect(const cv::Mat& rgb, float min_score) = 0;
};

struct HandModelResult {
    HandLandmarks hand;
    float presence = 0;
};

// Reads one hand's landmarks from a region of the picture.
class HandModel {
public:
    virtual ~HandModel() = default;
    virtual HandModelResult run(const cv::Mat& rgb, const NormRect& roi) = 0;
};

// The hand's region from a palm: turned so wrist → middle finger base points
// up, widened and moved towards the fingers to hold the whole hand.
NormRect palm_to_hand_rect(const Detection& palm, cv::Size image);

// The region for the next frame from a hand's landmarks.
NormRect hand_landmarks_to_next_rect(const HandLandmarks& hand, cv::Size image);

// Hands in video mode: palm detection, then the landmark model on the turned
// hand region, the region carried to the next frame while the hand stays.
class HandTracker : public HandLandmarker {
public:
    HandTracker(std::unique_ptr<PalmDetector> palms, std::unique_ptr<HandModel> model,
                const HandsOptions& options);
    std::vector<HandLandmarks> process(const cv::Mat& rgb) override;
    // The palm detector beside the followed hands' landmarks and `also`.
    std::vector<HandLandmarks> process_beside(const cv::Mat& rgb, const RunBeside& beside,
                                              const std::function<void()>& also) override;

    // How often the palm detector ran, for checks of the video mode.
    int palm_detection_runs() const { return regions_.detector_runs(); }

private:
    std::unique_ptr<PalmDetector> palms_;
    std::unique_ptr<HandModel> model_;
    HandsOptions options_;
    RegionTracker regions_;
};

// The two converted hand models on ONNX Runtime.
std::unique_ptr<PalmDetector> make_onnx_palm_detector(const std::filesystem::path& file,
                                                      const ModelSettings& settings);
std::unique_ptr<HandModel> make_onnx_hand_model(const std::filesystem::path& file,
                                                const ModelSettings& settings);

// Handedness from the model's score: above one half "Left" with that score,
// else "Right" with its complement.
void set_handedness(HandLandmarks& hand, float left_score);

// True for an 8-bit three-channel picture big enough to hold a region.
bool usable_picture(const cv::Mat& rgb);

} // namespace lumivane::tracking::landmarks
