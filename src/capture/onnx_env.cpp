#include "capture/onnx_env.h"

#include <onnxruntime_cxx_api.h>

namespace lumivane::capture {

std::string onnx_runtime_version() { return Ort::GetVersionString(); }

Ort::Env& onnx_env() {
    static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "Lumivane");
    return env;
}

} // namespace lumivane::capture
