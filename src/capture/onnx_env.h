#pragma once

#include <string>

namespace Ort {
struct Env;
}

namespace lumivane::capture {

// Version text of the ONNX Runtime library in use.
std::string onnx_runtime_version();

// The process's one ONNX Runtime environment, created on first use with the
// default logger at errors and fatal messages only.
Ort::Env& onnx_env();

} // namespace lumivane::capture
