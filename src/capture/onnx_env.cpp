#include "capture/onnx_env.h"

#include <onnxruntime_cxx_api.h>

#include "common/console.h"

namespace lumivane::capture {

namespace {

// The runtime logs on the thread that does the work, so a probe on this
// thread sees its own messages here.
thread_local std::string* t_quiet_sink = nullptr;

void ORT_API_CALL runtime_log(void*, OrtLoggingLevel severity, const char*, const char*,
                              const char*, const char* message) {
    if (t_quiet_sink) {
        *t_quiet_sink = message ? message : "";
        return;
    }
    // Plain text on the console, not the runtime's own coloured lines.
    if (severity >= ORT_LOGGING_LEVEL_ERROR && message)
        common::console_line(std::string("ONNX Runtime: ") + message);
}

} // namespace

std::string onnx_runtime_version() {
    return Ort::GetVersionString();
}

Ort::Env& onnx_env() {
    static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "Lumivane", runtime_log, nullptr);
    return env;
}

QuietRuntime::QuietRuntime() : outer_(t_quiet_sink) {
    onnx_env();
    t_quiet_sink = &last_;
}

QuietRuntime::~QuietRuntime() {
    t_quiet_sink = outer_;
}

} // namespace lumivane::capture
