#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <memory>
#include <string>

// The viewport thread's window and GL context. Every call is made on the
// viewport thread; the GLFW implementation takes the process-wide GLFW lock.
// Calls that fail throw.
namespace lumivane::viewport {

class ViewportSurface {
public:
    virtual ~ViewportSurface() = default;

    // Visible, double-buffered, resizable. False when no window results.
    virtual bool create(int width, int height, const std::string& title) = 0;
    virtual void make_current() = 0;
    virtual void set_aspect_ratio(int width, int height) = 0;
    // Right button press with any modifiers; called from inside swap_and_poll.
    virtual void on_right_press(std::function<void()> fn) = 0;
    // Left, top, right, bottom widths of the window manager's frame.
    virtual std::array<int, 4> frame_size() = 0;
    virtual void set_position(int x, int y) = 0;
    virtual void set_dark_title_bar() = 0;
    virtual void set_swap_interval(int interval) = 0;
    // One BGRA texture of the working size and the fixed GL state.
    virtual void set_up_gl(cv::Size work) = 0;

    virtual bool should_close() = 0;
    virtual void set_should_close() = 0;
    virtual void set_size(cv::Size drawing_area) = 0;
    virtual cv::Size framebuffer_size() = 0;
    // Draws the texture over the framebuffer; `fresh` (BGRA of the working
    // size) replaces its content first when not null. A zero-height
    // framebuffer (minimised) keeps the previous GL viewport.
    virtual void draw(const cv::Mat* fresh, cv::Size framebuffer) = 0;
    // The drawn picture as BGR, first row at the top (before the swap).
    virtual cv::Mat read_back() = 0;
    virtual void swap_and_poll() = 0;
    // Destroys the window when there is one; safe to call more than once.
    virtual void destroy() = 0;
};

// GLFW and OpenGL 2.1 fixed function.
std::unique_ptr<ViewportSurface> make_glfw_surface();

} // namespace lumivane::viewport
