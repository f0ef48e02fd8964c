#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The program's one decoder for still images and animated GIF frames.
namespace lumivane::platform {

// Files beyond these limits fail like unreadable ones, before their pixels
// are allocated.
struct DecodeLimits {
    long long max_canvas_pixels = 40'000'000; // width x height of one frame
    int max_frames = 1000;
    long long max_total_pixels = 400'000'000; // over all frames of a file
};

// Every frame of the file, in order, as 8-bit BGRA. Throws std::runtime_error
// with a readable text when the file cannot be opened or decoded or is over a
// limit.
std::vector<cv::Mat> decode_frames_bgra(const std::string& path, const DecodeLimits& limits = {});

// The first frame as 8-bit BGRA. Same errors.
cv::Mat decode_image_bgra(const std::string& path, const DecodeLimits& limits = {});

// Frames decoded before a failure stay in `out`; the failure is thrown after.
void decode_frames_bgra_into(const std::string& path, std::vector<cv::Mat>& out,
                             const DecodeLimits& limits = {});

} // namespace lumivane::platform
