/*
 * Wraps GLFW and GLEW to give the render thread an invisible window with a GL context and a linked
 * mesh program. init_glfw_on_main_thread runs first and records its result in g_initialised, which
 * the backend consults before making a window. The window must be made current before
 * build_mesh_program, as shader calls act on the current context. GLFW calls share one
 * process-wide mutex, held by each method for its own duration; the GL and GLEW calls run without
 * it.
 */
#include "render/gl_context.h"
#include "render/mesh_shaders.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumivane::render {

namespace {

// Not recursive: code that holds the lock must not call a method that takes it again, nor destroy
// a GlfwWindow.
std::mutex& glfw_mutex() {
    static std::mutex m;
    return m;
}

// Atomic because init and create_hidden_window read it without the lock.
std::atomic<bool> g_initialised{false};

class GlfwWindow final : public GlWindow {
public:
    explicit GlfwWindow(GLFWwindow* window) : window_(window) {}
    ~GlfwWindow() override {
        auto lock = glfw_lock();
        glfwDestroyWindow(window_);
    }
    void make_current() override {
        auto lock = glfw_lock();
        glfwMakeContextCurrent(window_);
        // glfwMakeContextCurrent returns nothing, so a failure shows only in what is current
        // afterwards.
        if (glfwGetCurrentContext() != window_)
            throw std::runtime_error("the context could not be made current");
    }
    void set_swap_interval(int interval) override {
        auto lock = glfw_lock();
        // Acts on the context current on the calling thread, not on window_, so make_current comes
        // first.
        glfwSwapInterval(interval);
    }
    void swap_buffers() override {
        auto lock = glfw_lock();
        glfwSwapBuffers(window_);
    }
    void resize(int width, int height) override {
        auto lock = glfw_lock();
        glfwSetWindowSize(window_, width, height);
    }

private:
    GLFWwindow* window_; // owned: destroyed with this object
};

GLuint compile_shader(GLenum stage, const char* source) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint len = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
        // At least one zeroed char, so an empty log still reads as a terminated string.
        std::vector<char> log(static_cast<size_t>(len > 0 ? len : 1), '\0');
        glGetShaderInfoLog(shader, len, nullptr, log.data());
        glDeleteShader(shader);
        throw std::runtime_error(std::string(stage == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                                 " shader: " + log.data());
    }
    return shader;
}

class GlfwBackend final : public GlBackend {
public:
    // GLFW may only be initialised on the main thread, which did it (or failed
    // to) before the render thread started; this reports how that went.
    bool init() override { return g_initialised; }
    std::unique_ptr<GlWindow> create_hidden_window(int width, int height) override {
        if (!g_initialised)
            return nullptr;
        auto lock = glfw_lock();
        // GLFW keeps hints from one window creation to the next, so earlier ones are reset first.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
        GLFWwindow* window = glfwCreateWindow(width, height, "Hidden3D", nullptr, nullptr);
        if (!window)
            return nullptr;
        return std::make_unique<GlfwWindow>(window);
    }
    void poll_events() override {
        auto lock = glfw_lock();
        glfwPollEvents();
    }
    unsigned build_mesh_program() override {
        glewExperimental = GL_TRUE;
        const GLenum glew = glewInit();
        // GLEW reports "no GLX display" on contexts it cannot inspect; the
        // entry points it needs still load.
        if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY)
            throw std::runtime_error(reinterpret_cast<const char*>(glewGetErrorString(glew)));
        if (!glCreateShader)
            throw std::runtime_error("GL 2.0 shaders are not supported by this context");
        const GLuint vs = compile_shader(GL_VERTEX_SHADER, MESH_VERTEX_SHADER);
        GLuint fs = 0;
        // A failed fragment shader would otherwise leak the vertex shader already compiled.
        try {
            fs = compile_shader(GL_FRAGMENT_SHADER, MESH_FRAGMENT_SHADER);
        } catch (...) {
            glDeleteShader(vs);
            throw;
        }
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        // Attached shaders are only marked for deletion and go with the program, so the error path
        // below has just the program to delete.
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            GLint len = 0;
            glGetProgramiv(program, GL_INFO_LOG_LENGTH, &len);
            std::vector<char> log(static_cast<size_t>(len > 0 ? len : 1), '\0');
            glGetProgramInfoLog(program, len, nullptr, log.data());
            glDeleteProgram(program);
            throw std::runtime_error(std::string("link: ") + log.data());
        }
        return program;
    }
};

} // namespace

// The caller must keep the returned object in a named variable; a discarded one unlocks at once.
std::unique_lock<std::mutex> glfw_lock() {
    return std::unique_lock<std::mutex>(glfw_mutex());
}

// After a failure a further call tries glfwInit again; after a success it does nothing more.
bool init_glfw_on_main_thread() {
    auto lock = glfw_lock();
    if (!g_initialised)
        g_initialised = glfwInit() == GLFW_TRUE;
    return g_initialised;
}

GlBackend& glfw_backend() {
    static GlfwBackend backend;
    return backend;
}

} // namespace lumivane::render
