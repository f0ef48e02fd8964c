/*
 * Builds the hand and face trackers from the model files of one folder, each public function
 * checking its files against the stamp before a session is made. The build_ helpers do no check
 * themselves, so a caller must do it first. make_landmark_models checks all four files at once and
 * then calls the helpers directly, which avoids checking them twice.
 */
#include "landmarks/landmark_models.h"

#include "landmarks/model_folder.h"
#include "landmarks/model_stamp.h"

namespace lumivane::tracking::landmarks {

namespace {

std::unique_ptr<HandTracker> build_hand_tracker(const std::filesystem::path& folder,
                                                const HandsOptions& options,
                                                const ModelSettings& settings) {
    // Works on a copy, so the caller's other settings carry over while custom_ops is forced off
    // whatever it was.
    ModelSettings plain = settings;
    plain.custom_ops = false;
    // One after the other, so a missing file is named in a fixed order.
    auto palms = make_onnx_palm_detector(folder / palm_detection_file, plain);
    auto model = make_onnx_hand_model(folder / hand_landmark_file, plain);
    return std::make_unique<HandTracker>(std::move(palms), std::move(model), options);
}

std::unique_ptr<FaceTracker> build_face_tracker(const std::filesystem::path& folder,
                                                const FaceMeshOptions& options,
                                                const ModelSettings& settings) {
    ModelSettings plain = settings;
    plain.custom_ops = false;
    ModelSettings mesh = settings;
    // The converted face mesh contains MediaPipe operators that ONNX Runtime lacks, and a session
    // cannot load a model with unknown operators. The detector does without them.
    mesh.custom_ops = true;
    auto detector = make_onnx_face_detector(folder / face_detection_file, plain);
    auto model = make_onnx_face_mesh(folder / face_landmark_file, mesh);
    return std::make_unique<FaceTracker>(std::move(detector), std::move(model), options);
}

} // namespace

// A damaged model can bring the runtime down while it builds the session
// (a stride of 0 divides by zero), so files are checked against the stamp first.
std::unique_ptr<HandTracker> make_hand_tracker(const std::filesystem::path& folder,
                                               const HandsOptions& options,
                                               const ModelSettings& settings) {
    // Only the hand pair is named, so this check does not ask for the face models.
    check_model_stamp(folder, {palm_detection_file, hand_landmark_file});
    return build_hand_tracker(folder, options, settings);
}

std::unique_ptr<FaceTracker> make_face_tracker(const std::filesystem::path& folder,
                                               const FaceMeshOptions& options,
                                               const ModelSettings& settings) {
    check_model_stamp(folder, {face_detection_file, face_landmark_file});
    return build_face_tracker(folder, options, settings);
}

LandmarkModels make_landmark_models(const HandsOptions& hands, const FaceMeshOptions& face) {
    const auto folder = model_folder();
    // Checking all four up front means a bad face file stops the call before the hand sessions are
    // built.
    check_model_stamp(
        folder, {palm_detection_file, hand_landmark_file, face_detection_file, face_landmark_file});
    LandmarkModels m;
    m.hands = build_hand_tracker(folder, hands, {});
    // If this throws, the hand tracker already in m is released with it, so the caller never
    // receives half a set.
    m.face_mesh = build_face_tracker(folder, face, {});
    return m;
}

} // namespace lumivane::tracking::landmarks
