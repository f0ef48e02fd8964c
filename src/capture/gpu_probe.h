#pragma once

#include "platform/gpu_query.h"

#include <optional>
#include <string>
#include <vector>

// Which NVIDIA card, if any, the matting model will run on.
namespace lumivane::capture {

inline constexpr const char* default_gpu_name = "NVIDIA CUDA GPU";

struct GpuProbe {
    std::string gpu_name = default_gpu_name;
    bool is_rtx = false;
    // nvidia-smi ran and named a GPU: there is an NVIDIA GPU.
    bool found = false;
};

// Where and how long nvidia-smi is asked.
using GpuProbeConfig = platform::GpuQueryConfig;

// Asks the first nvidia-smi that runs successfully for the GPU name. A
// program that is missing, fails or hangs past the time-out is passed over.
GpuProbe probe_gpu(const GpuProbeConfig& config = {});

// The name of the first GPU in nvidia-smi's output; nullopt when there is none.
std::optional<std::string> first_gpu_name(const std::string& output);

struct AccelerationStatus {
    std::string status_msg;
    std::string status_color;
};
AccelerationStatus acceleration_status(bool cuda_available, const GpuProbe& gpu);

} // namespace lumivane::capture
