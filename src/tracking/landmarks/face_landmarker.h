#pragma once

#include "landmarks/geometry.h"
#include "landmarks/onnx_model.h"
#include "landmarks/region_tracker.h"
#include "tracking/landmarker.h"

#include <memory>

namespace lumivane::tracking::landmarks {

// Finds faces in a whole picture; detections normalised to the picture, with
// six keypoints (0 and 1 the eyes).
class FaceDetector {
public:
    virtual ~FaceDetector() = default;
    virtual std::vector<Detection> detect(const cv::Mat& rgb, float min_score) = 0;
};

struct FaceModelResult {
    FaceLandmarks face;
    float presence = 0; // probability, the model's logit through a sigmoid
};

// Reads one face's 478 landmarks from a region of the picture.
class FaceMeshModel {
public:
    virtual ~FaceMeshModel() = default;
    virtual FaceModelResult run(const cv::Mat& rgb, const NormRect& roi) = 0;
};

NormRect face_detection_to_rect(const Detection& face, cv::Size image);
NormRect face_landmarks_to_next_rect(const FaceLandmarks& face, cv::Size image);

// The attention mesh's separate outputs, each normalised to the crop, merged
// into 478 points: the mesh's 468, the lips' and eyes' points placed over
// theirs (x and y), the irises appended with the mean depth of their eye.
// Sizes: mesh 468 × 3, lips 80 × 2, eyes 71 × 2, irises 5 × 2.
std::vector<NormalizedLandmark> refine_face_landmarks(const std::vector<NormalizedLandmark>& mesh,
                                                      const std::vector<cv::Point2f>& lips,
                                                      const std::vector<cv::Point2f>& left_eye,
                                                      const std::vector<cv::Point2f>& right_eye,
                                                      const std::vector<cv::Point2f>& left_iris,
                                                      const std::vector<cv::Point2f>& right_iris);

class FaceTracker : public FaceLandmarker {
public:
    FaceTracker(std::unique_ptr<FaceDetector> detector, std::unique_ptr<FaceMeshModel> model,
                const FaceMeshOptions& options);
    std::vector<FaceLandmarks> process(const cv::Mat& rgb) override;

    int face_detection_runs() const { return regions_.detector_runs(); }

private:
    std::unique_ptr<FaceDetector> detector_;
    std::unique_ptr<FaceMeshModel> model_;
    FaceMeshOptions options_;
    RegionTracker regions_;
};

std::unique_ptr<FaceDetector> make_onnx_face_detector(const std::filesystem::path& file,
                                                      const ModelSettings& settings);
std::unique_ptr<FaceMeshModel> make_onnx_face_mesh(const std::filesystem::path& file,
                                                   const ModelSettings& settings);

} // namespace lumivane::tracking::landmarks
