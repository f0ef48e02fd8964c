#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumivane::platform {

// Places where nvidia-smi is looked for, in order. A bare name is searched on
// the search path; the others are fixed install locations.
std::vector<std::string> nvidia_smi_locations();

struct GpuQueryConfig {
    std::vector<std::string> locations = nvidia_smi_locations();
    // Search path for bare names; nullopt: the process's PATH.
    std::optional<std::string> search_path;
    double timeout_s = 5.0;
};

// Names of the graphics adapters, one a line, from the first nvidia-smi that
// answers. A program that is missing, fails or hangs past the time-out is
// passed over; nullopt when none answers.
std::optional<std::string> query_gpu_adapter_names(const GpuQueryConfig& config = {});

} // namespace lumivane::platform
