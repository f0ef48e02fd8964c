/*
 * Shows frames in a GLFW window on X11 by uploading each one to a single texture and drawing it as
 * a quad with fixed-function OpenGL. The window comes first, then its context is made current,
 * then the GL setup allocates the texture; after that each round draws, may read the back buffer,
 * and finally swaps and polls. The work size given at setup fixes the texture size and the quad's
 * shape, while the last drawn framebuffer size decides how much is read back. GLFW calls are made
 * under the shared GLFW lock; plain GL calls go to the calling thread's current context without
 * it.
 */
#include "viewport/viewport_surface.h"

#include "render/gl_context.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_BGR
#define GL_BGR 0x80E0
#endif

#include <cmath>
#include <stdexcept>

// Last: Xlib's macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>

// GLFW's native access (glfw3native.h would also need the XRandR headers).
extern "C" {
Display* glfwGetX11Display(void);
::Window glfwGetX11Window(GLFWwindow* window);
}

namespace lumivane::viewport {

namespace {

class GlfwSurface final : public ViewportSurface {
public:
    ~GlfwSurface() override { destroy(); }

    bool create(int width, int height, const std::string& title) override {
        auto lock = render::glfw_lock();
        // Hints are global to GLFW and persist between windows, so they are reset before this
        // window's own are set.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
        glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
        window_ = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
        // The mouse callback is a plain function and finds this object through the user pointer,
        // so the object must keep its address while the window lives.
        if (window_)
            glfwSetWindowUserPointer(window_, this);
        return window_ != nullptr;
    }
    void make_current() override {
        auto lock = render::glfw_lock();
        // With a null window this merely detaches the current context, so the check below tests
        // for null as well as for a failed switch.
        glfwMakeContextCurrent(window_);
        if (!window_ || glfwGetCurrentContext() != window_)
            throw std::runtime_error("the context could not be made current");
    }
    void set_aspect_ratio(int width, int height) override {
        auto lock = render::glfw_lock();
        glfwSetWindowAspectRatio(window_, width, height);
    }
    // The handler runs inside glfwPollEvents, so it is called from swap_and_poll while that method
    // holds the GLFW lock. An empty function is accepted and ignored.
    void on_right_press(std::function<void()> fn) override {
        right_press_ = std::move(fn);
        auto lock = render::glfw_lock();
        glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int) {
            auto* self = static_cast<GlfwSurface*>(glfwGetWindowUserPointer(w));
            if (self && button == GLFW_MOUSE_BUTTON_RIGHT && action == GLFW_PRESS &&
                self->right_press_)
                self->right_press_();
        });
    }
    // The order is left, top, right, bottom, in screen coordinates.
    std::array<int, 4> frame_size() override {
        std::array<int, 4> f{};
        auto lock = render::glfw_lock();
        glfwGetWindowFrameSize(window_, &f[0], &f[1], &f[2], &f[3]);
        return f;
    }
    void set_position(int x, int y) override {
        auto lock = render::glfw_lock();
        glfwSetWindowPos(window_, x, y);
    }
    // Asks the window manager for the dark variant of its decoration, on our
    // own window's handle (never a window found by its title).
    void set_dark_title_bar() override {
        auto lock = render::glfw_lock();
        Display* display = glfwGetX11Display();
        const ::Window handle = glfwGetX11Window(window_);
        if (!display || !handle)
            return;
        static const unsigned char dark[] = "dark";
        // The length 4 leaves out the terminating zero, since X properties carry their own length.
        XChangeProperty(display, handle, XInternAtom(display, "_GTK_THEME_VARIANT", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace, dark, 4);
        // Xlib buffers requests; flushing sends the change now instead of with some later call.
        XFlush(display);
    }
    // Applies to the current context, so make_current has to come first.
    void set_swap_interval(int interval) override {
        auto lock = render::glfw_lock();
        glfwSwapInterval(interval);
    }
    void set_up_gl(cv::Size work) override {
        work_ = work;
        glEnable(GL_TEXTURE_2D);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        // Null data reserves storage only; draw fills it later with glTexSubImage2D, which cannot
        // change the size.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, work.width, work.height, 0, GL_BGRA,
                     GL_UNSIGNED_BYTE, nullptr);
    }

    bool should_close() override {
        auto lock = render::glfw_lock();
        return glfwWindowShouldClose(window_) == GLFW_TRUE;
    }
    void set_should_close() override {
        auto lock = render::glfw_lock();
        glfwSetWindowShouldClose(window_, GLFW_TRUE);
    }
    void set_size(cv::Size area) override {
        auto lock = render::glfw_lock();
        glfwSetWindowSize(window_, area.width, area.height);
    }
    cv::Size framebuffer_size() override {
        int w = 0, h = 0;
        auto lock = render::glfw_lock();
        glfwGetFramebufferSize(window_, &w, &h);
        return {w, h};
    }
    void draw(const cv::Mat* fresh, cv::Size fb) override {
        // A framebuffer of zero height, as with a minimised window, keeps the previous viewport.
        if (fb.height > 0) {
            glViewport(0, 0, fb.width, fb.height);
            viewport_ = fb;
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, texture_);
        // The default minifying filter expects mipmaps; without them the texture would be
        // incomplete and not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // A null frame redraws the texture's last content. A fresh one must hold work_.width x
        // work_.height pixels of four bytes with no gaps between rows, because only its data
        // pointer is passed.
        if (fresh)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, work_.width, work_.height, GL_BGRA,
                            GL_UNSIGNED_BYTE, fresh->data);
        // A frustum whose near plane, seen from camera_distance, spans exactly
        // [-aspect, aspect] x [-1, 1]: the quad fills the framebuffer.
        const double aspect = static_cast<double>(work_.width) / work_.height;
        const double fov = 45.0, z_near = 0.1, z_far = 100.0;
        const double fh = std::tan(fov / 360.0 * M_PI) * z_near;
        const double fw = fh * aspect;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-fw, fw, -fh, fh, z_near, z_far);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // For 45 degrees this is 1 / tan(22.5°), about 2.414. The near plane's half height is
        // about 0.0414 at distance 0.1, which grows to 1 at 2.414, matching the quad's edge.
        const double camera_distance = 1.0 / std::tan(fov / 2.0 * M_PI / 180.0);
        glTranslatef(0.0f, 0.0f, static_cast<float>(-camera_distance));
        // Texture row 0 is the frame's first row: flipping y puts it at the top.
        glScalef(1.0f, -1.0f, 1.0f);
        const auto a = static_cast<float>(aspect);
        glColor3f(1.0f, 1.0f, 1.0f);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex3f(-a, -1, 0);
        glTexCoord2f(1, 0);
        glVertex3f(a, -1, 0);
        glTexCoord2f(1, 1);
        glVertex3f(a, 1, 0);
        glTexCoord2f(0, 1);
        glVertex3f(-a, 1, 0);
        glEnd();
    }
    // Call between draw and swap_and_poll, as the back buffer's content is undefined after a swap.
    // The result is empty until something has been drawn to a non-empty framebuffer.
    cv::Mat read_back() override {
        if (viewport_.area() <= 0)
            return {};
        cv::Mat bgr(viewport_, CV_8UC3);
        // The default alignment of 4 would pad rows: 641 pixels take 1923 bytes but would be
        // written as 1924, running past the tightly packed Mat.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, viewport_.width, viewport_.height, GL_BGR, GL_UNSIGNED_BYTE, bgr.data);
        cv::Mat top_first;
        cv::flip(bgr, top_first, 0); // GL's row 0 is the bottom one
        return top_first;
    }
    // A swap that waits for the display keeps the GLFW lock for that time, holding up other
    // threads that need it.
    void swap_and_poll() override {
        auto lock = render::glfw_lock();
        glfwSwapBuffers(window_);
        glfwPollEvents();
    }
    void destroy() override {
        // Makes a second call harmless, as when the destructor follows an explicit destroy.
        if (!window_)
            return;
        auto lock = render::glfw_lock();
        if (glfwGetCurrentContext() == window_)
            glfwMakeContextCurrent(nullptr);
        // The texture goes with its context.
        glfwDestroyWindow(window_);
        window_ = nullptr;
    }

private:
    GLFWwindow* window_ = nullptr;
    GLuint texture_ = 0;
    cv::Size work_;
    // The last framebuffer size with a height above zero, set by draw and used by read_back.
    cv::Size viewport_;
    std::function<void()> right_press_;
};

} // namespace

std::unique_ptr<ViewportSurface> make_glfw_surface() {
    return std::make_unique<GlfwSurface>();
}

} // namespace lumivane::viewport
