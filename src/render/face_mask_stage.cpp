// Stage 19: the 3D face mask. The head pose is solved from the six tracked
// pose points; the part of the frame the mask can cover and the mask over it
// are drawn offscreen with the hidden window's context and read back one
// frame late into the frame they were drawn over, which becomes `final`.
#include "render/face_stage.h"
#include "render/gl_readback.h"
#include "render/intake.h"
#include "render/scene_stage.h"
#include "render/stages.h"

#include <GL/glew.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace lumivane::render {

namespace {

void release_mask_gl(FaceMaskGl& m) {
    if (m.bg_tex)
        glDeleteTextures(1, &m.bg_tex);
    m.bg_tex = 0;
    gl::release_target(m.target);
    m.model = nullptr;
    m.frame_rgba.release();
    m.under = {};
    m.final_bgr.release();
}

// The picture is drawn upside down (GL's bottom row is the frame's first), so
// GL's rows, the texture's and the read-back's are the frame's rows in order.

// The part `box` of the frame as a full-viewport quad, with only that part
// uploaded and drawn; the scissor stays on it for the mask.
void draw_frame(FaceMaskGl& m, const cv::Mat& final, const cv::Rect& box) {
    const int w = final.cols, h = final.rows;
    glViewport(0, 0, w, h);
    glEnable(GL_SCISSOR_TEST);
    glScissor(box.x, box.y, box.width, box.height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, 1, -1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m.bg_tex);
    // RGBA rows, the layout of an RGBA8 texture: Mesa's software drivers copy
    // them as they are, where BGR rows go through a per-pixel conversion.
    cv::cvtColor(final(box), m.frame_rgba, cv::COLOR_BGR2RGBA);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, box.x, box.y, box.width, box.height, GL_RGBA,
                    GL_UNSIGNED_BYTE, m.frame_rgba.data);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    gl::textured_quad(-1.0f, -1.0f, 1.0f, 1.0f, 0.0f);
    glDisable(GL_TEXTURE_2D);
    glClear(GL_DEPTH_BUFFER_BIT);
}

// The head's modelview as draw_model sets it, without the scale's GL form.
struct MaskView {
    cv::Matx33d turn;
    cv::Vec3d move;
};

MaskView mask_view(const inputs::FaceMask& look, const PoseValues& pose) {
    const double up_down = look.face_mask_offset_z * 5.0;
    const cv::Vec3d head(pose[0], -(pose[1] + up_down), -pose[2]);
    const cv::Matx33d r =
        axis_rotation(pose[3], 0) * axis_rotation(-pose[4], 1) * axis_rotation(-pose[5], 2);
    const cv::Vec3d depth(0.0, 0.0, -look.face_mask_offset_face * 5.0);
    // glScalef takes the float the draw gives it.
    const double scale = static_cast<float>(look.face_mask_scale * 35.0);
    return {r * axis_rotation(-90.0, 0) * scale, head + r * depth};
}

// The mask at the pose, lit by a light fixed to the camera, blended over the frame.
void draw_model(const GpuModel& model, const inputs::FaceMask& look, const PoseValues& pose,
                cv::Size size) {
    const double w = size.width, h = size.height;
    // The view of the solver's camera: focal length w, centre of the frame.
    // fov = 2 atan((h / 2) / w), so the near plane's half-height is near * h / (2 w).
    constexpr double near_z = 10.0, far_z = 10000.0;
    const double top = near_z * (h / 2.0) / w, right = top * (w / h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScalef(1.0f, -1.0f, 1.0f); // upside down; the mirror turns the windings
    glFrustum(-right, right, -top, top, near_z, far_z);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glFrontFace(GL_CW);
    if (look.face_mask_cull) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    const GLfloat ambient[4] = {0.3f, 0.3f, 0.3f, 1.0f}, diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f},
                  specular[4] = {0.2f, 0.2f, 0.2f, 1.0f}, position[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT0, GL_POSITION, position); // with the identity: fixed to the camera

    // Camera axes (y down, z forward) to eye axes (y up, z backward), then the
    // head's rotation, the offset along its depth and the model's own axes.
    const auto f = [](double v) { return static_cast<GLfloat>(v); };
    // mask_view is the same transform, for the part the mask can cover.
    const double up_down = look.face_mask_offset_z * 5.0;
    glTranslatef(f(pose[0]), f(-(pose[1] + up_down)), f(-pose[2]));
    glRotatef(f(pose[3]), 1.0f, 0.0f, 0.0f);
    glRotatef(f(-pose[4]), 0.0f, 1.0f, 0.0f);
    glRotatef(f(-pose[5]), 0.0f, 0.0f, 1.0f);
    glTranslatef(0.0f, 0.0f, f(-look.face_mask_offset_face * 5.0));
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    const GLfloat scale = f(look.face_mask_scale * 35.0);
    glScalef(scale, scale, scale);

    draw_materials(model, look.face_mask_color, f(look.face_mask_alpha));
    // The other stages of this context set what they use, but none expects these.
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glFrontFace(GL_CCW);
    glDisable(GL_NORMALIZE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
}

// Keeps this tick's frame as the one under its read, starts the read of `box`
// and puts the previous tick's read (or, the first time, this one's at once)
// into the frame it lies over, which becomes the tick's frame.
void read_back(Tick& tick, FaceMaskGl& m, const cv::Rect& box) {
    const cv::Size size = tick.final.size();
    const cv::Rect frame({0, 0}, size);
    const int write_idx = m.target.index, read_idx = (write_idx + 1) % 2;
    const bool at_once = !m.target.filled[read_idx];
    cv::Mat& keep = reusable(m.under[static_cast<std::size_t>(write_idx)], size, CV_8UC3);
    // A read of the whole frame covers all of it.
    if (box != frame)
        copy_in_bands(tick.final, keep);
    // The reader counts rows from the top of GL's picture, the frame's bottom.
    const auto flip = [&](const cv::Rect& r) {
        return cv::Rect(r.x, size.height - r.y - r.height, r.width, r.height);
    };
    gl::read_back_region_late(
        m.target, flip(box),
        [&](const cv::Mat& rows, cv::Rect r) {
            cv::Mat* picture = &m.under[static_cast<std::size_t>(read_idx)];
            if (at_once) {
                picture = &reusable(m.final_bgr, size, CV_8UC3);
                copy_in_bands(keep, *picture);
            }
            if (picture->size() != size)
                return;
            if (!rows.empty()) {
                cv::Mat part = (*picture)(flip(r));
                cv::cvtColor(rows, part, cv::COLOR_RGBA2BGR);
            }
            tick.final = *picture;
        },
        gl::Order::Rgba);
    // Otherwise (the buffer could not be mapped) this frame goes on without the mask.
}

void render_mask(Tick& tick, RenderContext& ctx, const GpuModel& model, const PoseValues& pose) {
    auto& m = ctx.face.mask;
    gl::load_entry_points(ctx.scene.gl_loaded);
    const cv::Size size = tick.final.size();
    if (size.area() == 0 || tick.final.type() != CV_8UC3)
        throw std::runtime_error("no frame to draw the mask over");
    // A new working size: every object and buffer of the old one goes first.
    if (m.target.size != size)
        release_mask_gl(m);
    if (gl::ensure_target(m.target, size)) {
        m.bg_tex = gl::make_texture(GL_RGBA8, GL_RGBA, size);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    m.model = &model;
    const auto& look = *ctx.in.face_mask;
    const cv::Rect frame({0, 0}, size);
    cv::Rect box = frame;
    if (!m.whole_frame) {
        const MaskView view = mask_view(look, pose);
        // The solver's camera: focal length w; the near plane at 10.
        box = model_screen_box(model, view.turn, view.move, size.width, 11.0, size);
    }
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, m.target.fbo);
    if (!box.empty()) {
        draw_frame(m, tick.final, box);
        draw_model(model, look, pose, size);
    }
    glDisable(GL_SCISSOR_TEST);
    read_back(tick, m, box);
}

} // namespace

namespace stages {

Flow face_mask(Tick& tick, RenderContext& ctx) {
    auto& m = ctx.face.mask;
    const std::shared_ptr<const GpuModel> model = ctx.scene.face_mask_model;
    const bool gl_window = static_cast<bool>(ctx.outputs.hidden_gl_window);
    // A replaced or dropped mask takes the objects made for it along.
    if (m.model && m.model != model.get() && gl_window) {
        ctx.outputs.hidden_gl_window->make_current();
        release_mask_gl(m);
    }
    const auto* t = ctx.in.tracking.get();
    const bool draws =
        ctx.in.outputs->face_mask_active && model && gl_window && t && t->pose_pts.size() == 6;
    if (!draws) {
        // What was read back before this pause is stale: the next draw reads at once.
        m.target.filled = {false, false};
        return Flow::Continue;
    }
    try {
        ctx.outputs.hidden_gl_window->make_current();
        const auto pose = solve_head_pose(ctx.face.pose, t->pose_pts, tick.final.size());
        if (!pose) {
            m.target.filled = {false, false};
            return Flow::Continue;
        }
        render_mask(tick, ctx, *model, *pose);
    } catch (const std::exception& e) {
        if (ctx.scene.gl_loaded) {
            glDisable(GL_SCISSOR_TEST);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        ctx.errors.print("3D Mask Render Error: " + std::string(e.what()), ctx.now());
    }
    return Flow::Continue;
}

} // namespace stages

} // namespace lumivane::render
