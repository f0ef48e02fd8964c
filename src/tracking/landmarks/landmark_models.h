#pragma once

#include "landmarks/face_landmarker.h"
#include "landmarks/hand_landmarker.h"
#include "landmarks/onnx_model.h"
#include "tracking/landmarker.h"

#include <filesystem>
#include <memory>

namespace lumivane::tracking::landmarks {

// The worker's factory: the four converted models from model_folder(), each
// on its own session of few threads at the worker priority. Throws
// std::runtime_error with a one-line reason when a model is missing, does not
// match its checksum in set-up's stamp (checked before any session is made)
// or cannot be loaded.
LandmarkModels make_landmark_models(const HandsOptions& hands, const FaceMeshOptions& face);

// The same from a given folder and session settings, as their own types
// (for the diagnostic program, the benchmarks and the checks).
std::unique_ptr<HandTracker> make_hand_tracker(const std::filesystem::path& folder,
                                               const HandsOptions& options,
                                               const ModelSettings& settings = {});
std::unique_ptr<FaceTracker> make_face_tracker(const std::filesystem::path& folder,
                                               const FaceMeshOptions& options,
                                               const ModelSettings& settings = {});

} // namespace lumivane::tracking::landmarks
