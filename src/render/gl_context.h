#pragma once

#include <memory>
#include <mutex>
#include <string>

// The render thread's OpenGL context, carried by an invisible window. Every
// GLFW call of the process goes through glfw_lock(); glfwInit runs on the main
// thread (init_glfw_on_main_thread) before other threads start.
namespace lumivane::render {

std::unique_lock<std::mutex> glfw_lock();

// Call once on the main thread before the engine threads start. Returns false
// when GLFW cannot be initialised (no display, for example).
bool init_glfw_on_main_thread();

class GlWindow {
public:
    virtual ~GlWindow() = default;
    virtual void make_current() = 0; // throws on failure
    virtual void set_swap_interval(int interval) = 0;
    virtual void swap_buffers() = 0;
    virtual void resize(int width, int height) = 0;
};

class GlBackend {
public:
    virtual ~GlBackend() = default;
    // False when GLFW could not be initialised (on the main thread, at start).
    virtual bool init() = 0;
    // Invisible, double-buffered window titled "Hidden3D"; null when it cannot be made.
    virtual std::unique_ptr<GlWindow> create_hidden_window(int width, int height) = 0;
    virtual void poll_events() = 0;
    // Compiles and links the mesh shader program in the current context; throws
    // with the compiler's message on failure.
    virtual unsigned build_mesh_program() = 0;
};

// The GLFW implementation.
GlBackend& glfw_backend();

} // namespace lumivane::render
