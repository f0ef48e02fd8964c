#pragma once

#include <string>

namespace Ort {
struct Env;
}

namespace lumivane::capture {

// Version text of the ONNX Runtime library in use.
std::string onnx_runtime_version();

// The process's one ONNX Runtime environment, created on first use. The
// runtime's errors and fatal messages become plain console lines.
Ort::Env& onnx_env();

// While one lives, what the runtime logs on this thread is kept, not printed:
// for trials that are expected to fail (a provider whose library is missing).
class QuietRuntime {
public:
    QuietRuntime();
    ~QuietRuntime();
    QuietRuntime(const QuietRuntime&) = delete;
    QuietRuntime& operator=(const QuietRuntime&) = delete;
    // The last message kept.
    const std::string& last_message() const { return last_; }

private:
    std::string* outer_;
    std::string last_;
};

} // namespace lumivane::capture
