#include "landmarks/landmark_models.h"

#include "landmarks/model_folder.h"

namespace lumivane::tracking::landmarks {

std::unique_ptr<HandTracker> make_hand_tracker(const std::filesystem::path& folder,
                                               const HandsOptions& options,
                                               const ModelSettings& settings) {
    ModelSettings plain = settings;
    plain.custom_ops = false;
    // One after the other, so a missing file is named in a fixed order.
    auto palms = make_onnx_palm_detector(folder / palm_detection_file, plain);
    auto model = make_onnx_hand_model(folder / hand_landmark_file, plain);
    return std::make_unique<HandTracker>(std::move(palms), std::move(model), options);
}

std::unique_ptr<FaceTracker> make_face_tracker(const std::filesystem::path& folder,
                                               const FaceMeshOptions& options,
                                               const ModelSettings& settings) {
    ModelSettings plain = settings;
    plain.custom_ops = false;
    ModelSettings mesh = settings;
    mesh.custom_ops = true;
    auto detector = make_onnx_face_detector(folder / face_detection_file, plain);
    auto model = make_onnx_face_mesh(folder / face_landmark_file, mesh);
    return std::make_unique<FaceTracker>(std::move(detector), std::move(model), options);
}

LandmarkModels make_landmark_models(const HandsOptions& hands, const FaceMeshOptions& face) {
    const auto folder = model_folder();
    LandmarkModels m;
    m.hands = make_hand_tracker(folder, hands);
    m.face_mesh = make_face_tracker(folder, face);
    return m;
}

} // namespace lumivane::tracking::landmarks
