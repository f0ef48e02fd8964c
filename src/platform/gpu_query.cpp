/*
 * Runs the configured nvidia-smi locations in order until one exits with 0, and returns its output
 * unparsed. The time-out applies to each attempt, so four hanging programs at 5 s hold the caller
 * for about 20 s.
 */
#include "platform/gpu_query.h"

#include "platform/run_program.h"

#include <cstdlib>

namespace lumivane::platform {

std::vector<std::string> nvidia_smi_locations() {
    return {"nvidia-smi", "/usr/bin/nvidia-smi", "/usr/lib/wsl/lib/nvidia-smi",
            "/usr/local/nvidia/bin/nvidia-smi"};
}

std::optional<std::string> query_gpu_adapter_names(const GpuQueryConfig& config) {
    std::string search_path;
    if (config.search_path) {
        // A configured path replaces PATH even when it is empty.
        search_path = *config.search_path;
    } else if (const char* p = std::getenv("PATH")) {
        search_path = p;
    }
    for (const auto& location : config.locations) {
        const auto tool = resolve_program(location, search_path);
        if (!tool)
            continue;
        const auto run =
            run_program(*tool, {"--query-gpu=name", "--format=csv,noheader"}, config.timeout_s);
        if (run && run->exit_code == 0)
            return run->out;
    }
    return std::nullopt;
}

} // namespace lumivane::platform
