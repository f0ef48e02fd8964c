#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <functional>

// GL pieces the 3D stages share: entry points, textures, the frame quad and an
// offscreen target read back one frame late through two pixel-pack buffers.
// Render thread only, in the hidden window's context.
namespace lumivane::render::gl {

// Loads the GL entry points once (`loaded` remembers it); throws when buffer
// or framebuffer objects are missing.
void load_entry_points(bool& loaded);

// A 2D texture of `size` without data, linear filters, edges clamped.
unsigned make_texture(int internal_format, unsigned format, cv::Size size);

// A textured quad from (x0, y0) to (x1, y1) at depth z; texture row 0 at y1.
void textured_quad(float x0, float y0, float x1, float y1, float z);

// Colour and depth renderbuffers in a framebuffer, and two pixel-pack buffers,
// all of `size`.
struct ReadbackTarget {
    cv::Size size;
    unsigned fbo = 0, colour_rb = 0, depth_rb = 0;
    std::array<unsigned, 2> pbos{0, 0};
    std::array<bool, 2> filled{false, false}; // has received a read
    std::array<cv::Rect, 2> regions;          // the part each buffer received, rows from the top
    int index = 0;                            // the buffer this frame's read goes to
};

// Makes the target at `size`, or keeps it when it has that size already.
// Returns true when it was (re)made. Throws when the framebuffer cannot be made.
bool ensure_target(ReadbackTarget& t, cv::Size size);
void release_target(ReadbackTarget& t);

// Hands the previous frame's read of the target to `take`, as GL gives it:
// BGRA rows from the bottom of the picture up, valid during the call; then
// starts this frame's read into the other buffer. `take` runs while the driver
// still draws this frame. The first read after the target was made has nothing
// before it and is read at once. False when the buffer could not be mapped
// (`take` is not called). Leaves the framebuffer and pixel-pack bindings at
// none.
bool read_back_late(ReadbackTarget& t, const std::function<void(const cv::Mat& rows)>& take);

// The byte order of the rows handed over. Mesa's software drivers keep an
// RGBA8 target as RGBA bytes and copy those rows as they are; BGRA goes through
// their per-pixel conversion.
enum class Order { Bgra, Rgba };

// The same for the part `region` of the picture (rows counted from the top,
// clipped to the target): `take` gets the rows of the part read the time
// before, bottom row first, with that part. An empty part reads nothing and
// hands over empty rows and an empty part.
bool read_back_region_late(ReadbackTarget& t, cv::Rect region,
                           const std::function<void(const cv::Mat& rows, cv::Rect region)>& take,
                           Order order = Order::Bgra);

} // namespace lumivane::render::gl
