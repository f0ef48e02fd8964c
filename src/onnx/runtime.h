#pragma once

#include <string>

namespace Ort {
struct Env;
struct SessionOptions;
} // namespace Ort

// What every ONNX Runtime session of the program shares: the one environment
// and its logger, lowered-priority workers, and the runtime's error texts cut
// down to one line.
namespace lumivane::onnx {

// Version text of the ONNX Runtime library in use.
std::string runtime_version();

// The process's one ONNX Runtime environment, created on first use. The
// runtime's errors and fatal messages become plain console lines.
Ort::Env& env();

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

// The session's pool threads are started by us, each lowered by `niceness`
// steps before it does any work. The runtime reads `niceness` whenever it
// starts a worker, so it must live as long as the session.
void lower_workers(Ort::SessionOptions& options, const int& niceness);

// The runtime's message without its source location and function signature
// ("...failed:/src/x.cc:187 ns::F(args) reason"), on one line.
std::string first_line(std::string message);

} // namespace lumivane::onnx
