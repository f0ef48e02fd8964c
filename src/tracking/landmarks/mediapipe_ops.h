#pragma once

namespace Ort {
struct SessionOptions;
}

// The three operators of MediaPipe's attention face mesh, as ONNX Runtime kernels:
// TransformLandmarks, Landmarks2TransformMatrix and TransformTensorBilinear (their
// second versions: float32, NHWC, batch 1).
namespace lumivane::tracking::landmarks {

// The ONNX domain the converted face mesh names them in.
inline constexpr const char* mediapipe_ops_domain = "com.lumivane.mediapipe";

// Makes the three kernels available to sessions created with these options. The
// domain is built once per process and lives as long as the process, so sessions
// may outlive the options they were made from.
void add_mediapipe_ops(Ort::SessionOptions& options);

} // namespace lumivane::tracking::landmarks
