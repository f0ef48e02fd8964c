#include "platform/gpu_query.h"

#include "platform/run_program.h"

#include <cstdlib>

namespace lumivane::platform {

std::optional<std::string> query_gpu_adapter_names(int timeout_ms) {
    const char* path = std::getenv("PATH");
    const auto tool = resolve_program("nvidia-smi", path ? path : "");
    if (!tool)
        return std::nullopt;
    const auto run =
        run_program(*tool, {"--query-gpu=name", "--format=csv,noheader"}, timeout_ms / 1000.0);
    if (!run || run->exit_code != 0)
        return std::nullopt;
    return run->out;
}

} // namespace lumivane::platform
