/*
 * Sends each finished frame to a Spout sender or a virtual camera, and opens, switches and closes
 * those outputs. All steps share ctx.outputs: choose_output sets the wanted mode and whether a GL
 * context is needed, ensure_hidden_gl_window and switch_output act on these, and
 * stages::deliver_output sends to whatever is then open. So the choice must come first and the
 * hidden window before the switch. apply_output_reset forgets the active mode, which makes the
 * next switch_output reopen the output.
 */
#include "render/outputs.h"

#include "common/console.h"
#include "common/pynum.h"
#include "render/stages.h"
#include "render/video_stages.h"

#include <opencv2/imgproc.hpp>

#include <GL/gl.h>

#include <exception>
#include <stdexcept>

namespace lumivane::render {

namespace py = common::py;

namespace {

std::string error_text(const std::exception& e) {
    return e.what();
}

void open_virtual_camera(RenderContext& ctx) {
    auto& out = ctx.outputs;
    if (!ctx.services.open_virtual_camera)
        return;
    try {
        const cv::Size size = ctx.in.sizes->out;
        out.vcam = ctx.services.open_virtual_camera(size.width, size.height, 30.0);
        if (out.vcam)
            common::console_line("SUCCESS: Virtual Camera Started -> " + out.vcam->device());
    } catch (const std::exception& e) {
        out.vcam.reset();
        // The platform says why (no loopback device and how to load it).
        common::console_line(error_text(e));
    }
}

void close_vcam(OutputState& out) {
    if (out.vcam) {
        out.vcam->close();
        out.vcam.reset();
    }
}

} // namespace

void apply_output_reset(RenderContext& ctx) {
    // exchange reads and clears the request in one step, so one request causes one reset and a
    // later one is kept for the next call.
    if (!ctx.state.output_reset_requested.exchange(false))
        return;
    // The switch published the new sizes before it asked: take them again.
    ctx.state.inputs.take(ctx.in);
    auto& out = ctx.outputs;
    close_vcam(out);
    out.spout_sender.reset();
    // With no active mode the early return in switch_output cannot match, so the output is
    // reopened even if the mode is still the same.
    out.active_broadcast_mode.reset();
    if (out.hidden_gl_window)
        out.hidden_gl_window->resize(ctx.in.sizes->work.width, ctx.in.sizes->work.height);
    ctx.mesh.cached_mesh_layer.release(); // made at the old size
}

void choose_output(RenderContext& ctx) {
    auto& out = ctx.outputs;
    const auto& wanted = *ctx.in.outputs;
    out.target_mode = wanted.broadcast_mode;
    // Decides only whether a window gets created; one that exists stays open when this turns
    // false.
    out.needs_gpu = wanted.render_3d_scene || wanted.face_mask_active ||
                    ctx.in.filters->on(Effect::Mesh) || out.target_mode == "Spout";
}

void ensure_hidden_gl_window(RenderContext& ctx) {
    auto& out = ctx.outputs;
    // The window is created once and then kept. A failed creation leaves the pointer null, so the
    // next call that needs the GPU tries again.
    if (!out.needs_gpu || out.hidden_gl_window)
        return;
    GlBackend& gl = ctx.gl();
    const double now = ctx.now();
    if (!gl.init())
        ctx.errors.print("GLFW Init failed", now);
    out.hidden_gl_window =
        gl.create_hidden_window(ctx.in.sizes->work.width, ctx.in.sizes->work.height);
    if (!out.hidden_gl_window)
        ctx.errors.print(">>> ERROR: GLFW failed to create hidden window.", now);
    try {
        ctx.clock.sleep_for(0.1);
        if (out.hidden_gl_window) {
            out.hidden_gl_window->make_current();
            // Interval 0 keeps swap_buffers in deliver_output from waiting for the display's
            // refresh.
            out.hidden_gl_window->set_swap_interval(0);
        }
    } catch (const std::exception& e) {
        ctx.errors.print(">>> Hidden Context Error: " + error_text(e), ctx.now());
    }
    if (!out.mesh_shader_program) {
        try {
            // Throwing sends a missing window down the same reporting path as a failed build, and
            // the program stays unset.
            if (!out.hidden_gl_window)
                throw std::runtime_error("no GL context");
            out.mesh_shader_program = gl.build_mesh_program();
            common::console_line(">>> SUCCESS: Hybrid GLSL Compositor Compiled!");
        } catch (const std::exception& e) {
            ctx.errors.print("Shader Compilation Failed: " + error_text(e), ctx.now());
        }
    }
}

void poll_gl_events(RenderContext& ctx) {
    if (ctx.outputs.hidden_gl_window && !ctx.state.viewport_thread_active)
        ctx.gl().poll_events();
}

void switch_output(RenderContext& ctx) {
    auto& out = ctx.outputs;
    if (out.active_broadcast_mode && *out.active_broadcast_mode == out.target_mode)
        return;
    if (out.target_mode == "Spout") {
        // Held locally until it is fully set up, so a running virtual camera is closed only once
        // its replacement works.
        std::unique_ptr<platform::SpoutSender> sender;
        try {
            // Spout works through OpenGL, so a context has to be current on this thread before the
            // sender is made.
            if (out.hidden_gl_window)
                out.hidden_gl_window->make_current();
            if (!ctx.services.create_spout_sender)
                throw std::runtime_error("no sender");
            sender = ctx.services.create_spout_sender();
            sender->set_sender_name(kSpoutSenderName);
        } catch (const std::exception& e) {
            // A sender that failed while being named must not pass the check below.
            sender.reset();
            common::console_line("Spout initialization error: " + error_text(e));
        }
        if (sender) {
            close_vcam(out);
            out.spout_sender = std::move(sender);
            common::console_line("SUCCESS: Spout Sender initialized.");
        } else {
            // Without a sender the output stays on the virtual camera.
            out.spout_sender.reset();
            if (!out.vcam)
                open_virtual_camera(ctx);
        }
    } else {
        // Closed before opening, because a camera may still be running from the Spout fallback and
        // would hold the device.
        close_vcam(out);
        out.spout_sender.reset();
        open_virtual_camera(ctx);
    }
    // Recorded even when opening failed, so the attempt is not repeated every tick; a mode change
    // or an output reset brings the next one.
    out.active_broadcast_mode = out.target_mode;
}

cv::Mat make_switch_card(int w, int h) {
    cv::Mat card(h, w, CV_8UC3, cv::Scalar::all(0));
    int baseline = 0;
    const cv::Size ts =
        cv::getTextSize(kSwitchCardText, cv::FONT_HERSHEY_DUPLEX, 1.0, 2, &baseline);
    // putText takes the left end of the baseline, so the text height is added for y, not
    // subtracted. For a 1920 x 1080 card and a text of 1000 x 22, x is 460 and y is 551.
    const int x = static_cast<int>(py::floordiv(static_cast<long long>(w - ts.width), 2LL));
    const int y = static_cast<int>(py::floordiv(static_cast<long long>(h + ts.height), 2LL));
    cv::putText(card, kSwitchCardText, {x, y}, cv::FONT_HERSHEY_DUPLEX, 1.0,
                cv::Scalar(255, 180, 50), 2, cv::LINE_AA);
    return card;
}

bool show_switch_card(RenderContext& ctx) {
    if (!ctx.camera.is_switching())
        return false;
    const cv::Size work = ctx.in.sizes->work;
    cv::Mat card = make_switch_card(work.width, work.height);
    if (auto& vcam = ctx.outputs.vcam) {
        // The card is only a notice, so a failed send is ignored and the wait goes on.
        try {
            const cv::Size size = ctx.in.sizes->out;
            if (card.cols > size.width || card.rows > size.height)
                cv::resize(card, card, size, 0, 0, cv::INTER_LINEAR);
            vcam->send(card);
        } catch (...) {
        }
    }
    ctx.clock.sleep_for(0.1);
    return true;
}

void close_outputs(RenderContext& ctx) {
    close_vcam(ctx.outputs);
}

namespace stages {

Flow deliver_output(Tick& tick, RenderContext& ctx) {
    auto& out = ctx.outputs;
    const auto& in = ctx.in;
    // "Spout" can be the active mode without a sender; the frame then goes to the virtual camera
    // if one is open.
    if (out.active_broadcast_mode && *out.active_broadcast_mode == "Spout" && out.spout_sender) {
        try {
            if (out.hidden_gl_window)
                out.hidden_gl_window->make_current();
            const int w = in.sizes->work.width, h = in.sizes->work.height;
            // The flag is checked as well as the frame, so a read-back left from an earlier scene
            // is not sent once the scene is off.
            if (!out.custom_scene_frame.empty() && in.outputs->render_3d_scene) {
                cv::Mat frame_to_send = out.custom_scene_frame;
                if (in.finishing->is_mirrored) {
                    cv::flip(out.custom_scene_frame, out.mirrored_scene_frame, 1);
                    frame_to_send = out.mirrored_scene_frame;
                }
                // The sender gets a bare pointer and no row stride, so the rows must lie in memory
                // without gaps; clone packs them.
                if (!frame_to_send.isContinuous())
                    frame_to_send = frame_to_send.clone();
                out.spout_sender->send_image(frame_to_send.data, w, h, GL_BGRA, false, 0);
            } else {
                cv::Mat contiguous = tick.final.isContinuous() ? tick.final : tick.final.clone();
                out.spout_sender->send_image(contiguous.data, w, h, GL_BGR, false, 0);
            }
            if (out.hidden_gl_window)
                out.hidden_gl_window->swap_buffers();
        } catch (const std::exception& e) {
            ctx.errors.print("Spout Delivery Error: " + error_text(e), ctx.now());
        }
    } else if (out.vcam) {
        try {
            const cv::Size size = in.sizes->out;
            // This shares the pixels of tick.final. When the sizes differ, resize allocates a new
            // buffer for final_out, so the recording and the viewport below still get the frame at
            // its own size.
            cv::Mat final_out = tick.final;
            if (final_out.cols != size.width || final_out.rows != size.height)
                cv::resize(tick.final, final_out, size, 0, 0, cv::INTER_LINEAR);
            if (!final_out.isContinuous())
                final_out = final_out.clone();
            out.vcam->send(final_out);
        } catch (const std::exception& e) {
            ctx.errors.print("VCam Send Error: " + error_text(e), ctx.now());
        }
    }
    // Send errors are caught above, so a failing output does not stop the recording or the
    // viewport.
    record_output(tick.final, ctx);
    viewport_handoff(tick, ctx);
    return Flow::Continue;
}

} // namespace stages

} // namespace lumivane::render
