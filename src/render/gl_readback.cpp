/*
 * Brings pictures drawn offscreen by GL back to the CPU one frame late, so the caller need not
 * wait for the frame just drawn. load_entry_points comes first, since the buffer and framebuffer
 * calls go through pointers it loads. ensure_target then makes or keeps the target, the caller
 * draws into its framebuffer, and a read-back call hands over pixels. ReadbackTarget carries the
 * state between frames: its two pixel buffers swap roles at each read, one filling while the other
 * is taken.
 */
#include "render/gl_readback.h"

#include <GL/glew.h>

#include <stdexcept>

namespace lumivane::render::gl {

// Sets `loaded` only after both checks pass, so a throw leaves it false and the next call tries
// again. A GL context must be current.
void load_entry_points(bool& loaded) {
    if (loaded)
        return;
    glewExperimental = GL_TRUE;
    const GLenum e = glewInit();
    // GLEW reports "no GLX display" on contexts it cannot inspect; the entry
    // points it needs still load.
    if (e != GLEW_OK && e != GLEW_ERROR_NO_GLX_DISPLAY)
        throw std::runtime_error(reinterpret_cast<const char*>(glewGetErrorString(e)));
    if (!glGenBuffers || !glMapBuffer || !glGenFramebuffers)
        throw std::runtime_error("buffer and framebuffer objects are not supported here");
    loaded = true;
}

unsigned make_texture(int internal_format, unsigned format, cv::Size size) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // The default minifying filter wants mipmaps; with only level 0 given, the texture would be
    // incomplete and could not be sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, size.width, size.height, 0, format,
                 GL_UNSIGNED_BYTE, nullptr);
    return t;
}

void textured_quad(float x0, float y0, float x1, float y1, float z) {
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(x0, y0, z);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(x1, y0, z);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(x1, y1, z);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(x0, y1, z);
    glEnd();
}

// GL ignores the name 0, so a half-built target can be released too. Clearing `filled` makes the
// next read an immediate one.
void release_target(ReadbackTarget& t) {
    if (t.fbo)
        glDeleteFramebuffers(1, &t.fbo);
    const GLuint rbs[2] = {t.colour_rb, t.depth_rb};
    glDeleteRenderbuffers(2, rbs);
    glDeleteBuffers(2, t.pbos.data());
    t.fbo = t.colour_rb = t.depth_rb = 0;
    t.pbos = {0, 0};
    t.filled = {false, false};
    t.regions = {};
    t.index = 0;
    t.size = {};
}

bool ensure_target(ReadbackTarget& t, cv::Size size) {
    if (t.fbo && t.size == size)
        return false;
    release_target(t);
    t.size = size;
    glGenRenderbuffers(1, &t.colour_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, t.colour_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size.width, size.height);
    glGenRenderbuffers(1, &t.depth_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, size.width, size.height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.colour_rb);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth_rb);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        release_target(t);
        throw std::runtime_error("the offscreen framebuffer cannot be made");
    }
    // Four bytes a pixel, so 640x480 takes 1,228,800; each buffer holds the full picture, and a
    // clipped region fits.
    const auto bytes = static_cast<GLsizeiptr>(size.area()) * 4;
    glGenBuffers(2, t.pbos.data());
    for (GLuint pbo : t.pbos) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
        glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return true;
}

bool read_back_late(ReadbackTarget& t, const std::function<void(const cv::Mat& rows)>& take) {
    return read_back_region_late(t, cv::Rect({0, 0}, t.size),
                                 [&take](const cv::Mat& rows, cv::Rect) { take(rows); });
}

// On a new target index is 0: the read goes to buffer 0 and, buffer 1 being unfilled, is also made
// directly; index becomes 1. The second call writes buffer 1 and hands over buffer 0, so it
// delivers the first picture once more.
bool read_back_region_late(ReadbackTarget& t, cv::Rect region,
                           const std::function<void(const cv::Mat& rows, cv::Rect region)>& take,
                           Order order) {
    region &= cv::Rect({0, 0}, t.size);
    const int write_idx = t.index, read_idx = (t.index + 1) % 2;
    const GLenum format = order == Order::Rgba ? GL_RGBA : GL_BGRA;
    // GL counts rows from the bottom.
    auto read_into = [&](const cv::Rect& r, void* dst) {
        // In a target 480 high, a region at y 100 with height 50 starts at GL row 330.
        glReadPixels(r.x, t.size.height - r.y - r.height, r.width, r.height, format,
                     GL_UNSIGNED_BYTE, dst);
    };
    bool ok = true;
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (t.filled[read_idx]) {
        // The frame's drawing starts on the driver's threads while the previous
        // read is taken; this frame's read below waits for it.
        glFlush();
        const cv::Rect r = t.regions[read_idx];
        glBindBuffer(GL_PIXEL_PACK_BUFFER, t.pbos[read_idx]);
        if (r.empty()) {
            take(cv::Mat(), r);
        } else if (const void* p = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
            take(cv::Mat(r.height, r.width, CV_8UC4, const_cast<void*>(p)), r);
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        } else {
            ok = false;
        }
        // With a pack buffer bound, the null pointer means offset 0 in that buffer, so the read
        // can return before the pixels arrive.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, t.pbos[write_idx]);
        if (!region.empty())
            read_into(region, nullptr);
    } else {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, t.pbos[write_idx]);
        if (!region.empty())
            read_into(region, nullptr);
        // Unbound here, or glReadPixels would take the address in `rows` as an offset into the
        // buffer.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        cv::Mat rows(region.height, region.width, CV_8UC4);
        if (!region.empty())
            read_into(region, rows.data);
        take(rows, region);
    }
    // Kept with the buffer because the next call may ask for another region, while these pixels
    // still belong to this one.
    t.regions[write_idx] = region;
    t.filled[write_idx] = true;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    t.index = read_idx;
    return ok;
}

} // namespace lumivane::render::gl
