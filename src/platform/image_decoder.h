#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The program's one decoder for still images and animated GIF frames.
namespace lumivane::platform {

// Files beyond these limits fail like unreadable ones, before their pixels
// are allocated. The pictures are logos, overlays, sprites and backgrounds
// drawn into a frame of at most 1920 x 1080: one frame may be as large as a
// camera's photo (a 24 MP picture, about 100 MB as BGRA); an animation may hold
// about 30 frames at 1920 x 1080 or 250 at 512 x 512 (256 MB as BGRA).
struct DecodeLimits {
    long long max_canvas_pixels = 25'000'000; // width x height of one frame
    int max_frames = 1000;
    long long max_total_pixels = 64'000'000; // over all frames of a file
    long long max_file_bytes = 128LL << 20;
};

// Every frame of the file, in order, as 8-bit BGRA. Throws std::runtime_error
// with a readable text when the file cannot be opened or decoded, is over a
// limit, or declares more data than it holds.
std::vector<cv::Mat> decode_frames_bgra(const std::string& path, const DecodeLimits& limits = {});

// The first frame as 8-bit BGRA. Same errors.
cv::Mat decode_image_bgra(const std::string& path, const DecodeLimits& limits = {});

// Appends every frame to `out`; on a failure `out` is left as it was.
void decode_frames_bgra_into(const std::string& path, std::vector<cv::Mat>& out,
                             const DecodeLimits& limits = {});

} // namespace lumivane::platform
