#pragma once

#include <optional>
#include <string>

namespace lumivane::platform {

// Names of the graphics adapters, one a line, from the adapter tool
// (nvidia-smi on Linux). nullopt when the tool is missing, fails or does not
// answer within the time limit.
std::optional<std::string> query_gpu_adapter_names(int timeout_ms = 5000);

} // namespace lumivane::platform
