#include "landmarks/landmark_models.h"

#include "landmarks/model_folder.h"

namespace lumivane::tracking::landmarks {

std::unique_ptr<HandTracker> make_hand_tracker(const std::filesystem::path& folder,
                                               const HandsOptions& options,
                                               const ModelSettings& settings) {
    ModelSettings plain = settings;
    plain.custom_ops = false;
    return std::make_unique<HandTracker>(
        make_onnx_palm_detector(folder / palm_detection_file, plain),
        make_onnx_hand_model(folder / hand_landmark_file, plain), options);
}

std::unique_ptr<FaceTracker> make_face_tracker(const std::filesystem::path& folder,
                                               const FaceMeshOptions& options,
                                               const ModelSettings& settings) {
    ModelSettings plain = settings;
    plain.custom_ops = false;
    ModelSettings mesh = settings;
    mesh.custom_ops = true;
    return std::make_unique<FaceTracker>(
        make_onnx_face_detector(folder / face_detection_file, plain),
        make_onnx_face_mesh(folder / face_landmark_file, mesh), options);
}

LandmarkModels make_landmark_models(const HandsOptions& hands, const FaceMeshOptions& face) {
    const auto folder = model_folder();
    LandmarkModels m;
    m.hands = make_hand_tracker(folder, hands);
    m.face_mesh = make_face_tracker(folder, face);
    return m;
}

} // namespace lumivane::tracking::landmarks
