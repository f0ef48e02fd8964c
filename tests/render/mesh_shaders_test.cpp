// The mesh overlay program compiles, links and blends as the render thread
// expects, checked on Mesa under a hidden GLFW window. The result goes to a
// float target so that a value above 1.0 would show instead of being clamped.
#include "render/mesh_shaders.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace {

using Rgba = std::array<int, 4>; // bytes 0..255

// Inputs and target are both 2 x 2 texels, so the pixel centres of the drawn quad fall at 0.25 and
// 0.75, exactly on texel centres, and each output texel depends on one texel of each input.
constexpr int kSize = 2;
// The case sits at column 1 of row 0, so a flipped or mirrored lookup samples a filler.
constexpr int kCaseTexel = 1;
constexpr Rgba kFillerCam{10, 200, 30, 255};
// No colour means no line in either mode, so the filler texels must come out as kFillerCam
// whatever the opacity.
constexpr Rgba kFillerMesh{0, 0, 0, 0};

// The zeroed buffer gives an empty string when the driver has no log; a log over 2047 characters
// is cut.
std::string shader_log(GLuint s) {
    char buf[2048] = {};
    glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
    return buf;
}

// A failed compile is recorded without stopping: the shader name is still returned, and the link
// check in the suite set-up then ends it. The caller deletes the shader.
GLuint compile(GLenum type, const char* src) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    EXPECT_TRUE(ok) << shader_log(s);
    return s;
}

// One window, context and program serve the whole suite through static members; draw() sets the
// textures, uniforms and viewport again for each case.
class MeshShaderProgram : public ::testing::Test {
protected:
    // The order matters: GLEW needs a current context to load the entry points, and compile()
    // needs those. A failed ASSERT leaves this function at once, with the later handles still 0.
    static void SetUpTestSuite() {
        ASSERT_TRUE(glfwInit()) << "no X display for GLFW";
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        // draw() relies on glBegin and the matrix stacks, which a core profile does not have.
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        window_ = glfwCreateWindow(16, 16, "mesh shader test", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        glfwMakeContextCurrent(window_);
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), GLEW_OK);

        const GLuint vs = compile(GL_VERTEX_SHADER, lumivane::render::MESH_VERTEX_SHADER);
        const GLuint fs = compile(GL_FRAGMENT_SHADER, lumivane::render::MESH_FRAGMENT_SHADER);
        program_ = glCreateProgram();
        glAttachShader(program_, vs);
        glAttachShader(program_, fs);
        glLinkProgram(program_);
        // An attached shader is only marked for deletion here and goes when the program is
        // deleted.
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        char buf[2048] = {};
        glGetProgramInfoLog(program_, sizeof buf, nullptr, buf);
        ASSERT_TRUE(linked) << buf;

        // Textures 0 and 1 are the camera and mesh inputs, refilled by upload(); texture 2 is the
        // render target.
        glGenTextures(3, textures_);
        glBindTexture(GL_TEXTURE_2D, textures_[2]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kSize, kSize, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[2],
                               0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    }

    // GL objects are deleted while their context still exists, so the window goes after them and
    // GLFW last.
    static void TearDownTestSuite() {
        if (window_) {
            glDeleteFramebuffers(1, &fbo_);
            glDeleteTextures(3, textures_);
            glDeleteProgram(program_);
            glfwDestroyWindow(window_);
        }
        window_ = nullptr;
        glfwTerminate();
    }

    void SetUp() override {
        if (!window_ || !program_)
            GTEST_SKIP() << "no GL context";
    }

    // Row 0 is the bottom row for both glTexImage2D and glReadPixels, so texel i here is texel i
    // of the result; the case texel fills bytes 4 to 7.
    static void upload(int unit, GLuint tex, const Rgba& at_case, const Rgba& filler) {
        std::array<unsigned char, kSize * kSize * 4> px{};
        for (int i = 0; i < kSize * kSize; ++i)
            for (int c = 0; c < 4; ++c)
                px[i * 4 + c] = (i == kCaseTexel ? at_case : filler)[c];
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // A byte b is sampled as b / 255: mask 127 gives 0.498 and 128 gives 0.502, on either side
        // of one half.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     px.data());
        // The default minifying filter wants mipmaps, which are not uploaded; without this the
        // texture would be incomplete. Nearest also keeps neighbours from mixing in.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }

    // Draws the quad the render thread draws and returns the target's texels (0..1).
    static std::array<float, kSize * kSize * 4> draw(const Rgba& cam, const Rgba& mesh,
                                                     float mesh_alpha, float full_mode) {
        upload(0, textures_[0], cam, kFillerCam);
        upload(1, textures_[1], mesh, kFillerMesh);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glViewport(0, 0, kSize, kSize);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glUseProgram(program_);
        // Uniforms go to the program in use, hence glUseProgram first. The numbers are the units
        // upload() bound. A name the program lacks gives location -1, which GL ignores without an
        // error, so it would show up only as wrong texels.
        glUniform1i(glGetUniformLocation(program_, "texWebcam"), 0);
        glUniform1i(glGetUniformLocation(program_, "texMesh"), 1);
        glUniform1f(glGetUniformLocation(program_, "meshAlpha"), mesh_alpha);
        glUniform1f(glGetUniformLocation(program_, "isFullMode"), full_mode);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glTexCoord2f(0, 1);
        glVertex2f(-1, 1);
        glEnd();
        glUseProgram(0);
        std::array<float, kSize * kSize * 4> out{};
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, out.data());
        // GL keeps an error until it is asked for, so the first draw also reports one left over
        // from the set-up.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return out;
    }

    static inline GLFWwindow* window_ = nullptr;
    static inline GLuint program_ = 0;
    static inline GLuint textures_[3] = {};
    static inline GLuint fbo_ = 0;
};

// Colours are in bytes, and the alpha of mesh is the subject mask.
struct BlendCase {
    const char* name;
    Rgba cam, mesh;
    float mesh_alpha, full_mode;
    Rgba want;
    float tolerance_bytes; // 0.5: the same byte exactly
};

TEST_F(MeshShaderProgram, BlendsFullAndEdgeModes) {
    // Full mode mixes towards the opaque mesh colour: at opacity 0.5, red 100 and 200 give 150,
    // and alpha 155 and 255 give 205. Edge mode adds the scaled line and keeps the camera alpha:
    // 20 + 60 * 0.5 = 50. The half opacity cases allow 1.5 bytes for rounding.
    const BlendCase cases[] = {
        {"opacity 0, full",
         {40, 80, 120, 200},
         {255, 255, 255, 255},
         0.f,
         1.f,
         {40, 80, 120, 200},
         0.5f},
        {"opacity 0, edge",
         {40, 80, 120, 200},
         {255, 255, 255, 255},
         0.f,
         0.f,
         {40, 80, 120, 200},
         0.5f},
        {"full, line in subject (mask 128) is the opaque mesh colour",
         {40, 80, 120, 0},
         {200, 30, 90, 128},
         1.f,
         1.f,
         {200, 30, 90, 255},
         0.5f},
        {"full, line outside subject (mask 127)",
         {40, 80, 120, 0},
         {200, 30, 90, 127},
         1.f,
         1.f,
         {40, 80, 120, 0},
         0.5f},
        {"full, colour bytes 25 are no line",
         {40, 80, 120, 255},
         {25, 25, 25, 255},
         1.f,
         1.f,
         {40, 80, 120, 255},
         0.5f},
        {"full, one colour byte 26 is a line",
         {40, 80, 120, 255},
         {26, 0, 0, 255},
         1.f,
         1.f,
         {26, 0, 0, 255},
         0.5f},
        {"full, half opacity mixes",
         {100, 100, 100, 155},
         {200, 0, 50, 255},
         0.5f,
         1.f,
         {150, 50, 75, 205},
         1.5f},
        {"edge, line outside subject brightens, alpha kept",
         {100, 50, 20, 100},
         {100, 0, 60, 0},
         0.5f,
         0.f,
         {150, 50, 50, 100},
         1.5f},
        {"edge, colour bytes 25 add nothing",
         {100, 50, 20, 255},
         {25, 25, 25, 255},
         1.f,
         0.f,
         {100, 50, 20, 255},
         0.5f},
        {"edge, white under a line stays 1.0",
         {255, 255, 255, 255},
         {200, 200, 200, 255},
         1.f,
         0.f,
         {255, 255, 255, 255},
         0.5f},
        {"isFullMode 0.5 is edge mode",
         {50, 50, 50, 255},
         {0, 100, 0, 255},
         1.f,
         0.5f,
         {50, 150, 50, 255},
         0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = draw(c.cam, c.mesh, c.mesh_alpha, c.full_mode);
        for (int i = 0; i < kSize * kSize; ++i) {
            // The three filler texels are checked too, so a line spreading beyond its own texel
            // fails the case.
            const Rgba& want = i == kCaseTexel ? c.want : kFillerCam;
            const float tol = (i == kCaseTexel ? c.tolerance_bytes : 0.5f) / 255.f;
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(out[i * 4 + ch], want[ch] / 255.f, tol)
                    << "texel " << i << " channel " << ch;
        }
    }
}

} // namespace
