/*
 * Fetches a tick's camera frame and mask, chooses between camera and video as the source, and
 * corrects the colours. frame_intake runs first and fills the Tick: it shifts the mask, zooms
 * picture and mask together, and ends the tick early when there is nothing usable.
 * colour_correction then passes proc_frame through white balance, gamma and hue, skipping a step
 * at its neutral setting. Lookup tables and output buffers stay in ctx.intake between ticks.
 * Assigning a cv::Mat shares its pixels, which decides where a step may write in place.
 */
#include "render/intake.h"

#include "common/pynum.h"
#include "common/thread_sanitizer.h"
#include "effects/soft_zoom.h"
#include "render/stages.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lumivane::render {

namespace py = common::py;

// Positive shifts go right: with 640 columns and a shift of 5, columns 0 to 634 land on 5 to 639
// and the first five stay zero. The result has its own memory, so the source is not changed.
cv::Mat shift_mask(const cv::Mat& mask, int shift) {
    cv::Mat out = cv::Mat::zeros(mask.size(), mask.type());
    const int cols = mask.cols;
    const int n = std::abs(shift);
    if (n >= cols)
        return out;
    const int keep = cols - n;
    if (shift > 0)
        mask.colRange(0, keep).copyTo(out.colRange(n, cols));
    else
        mask.colRange(n, cols).copyTo(out.colRange(0, keep));
    return out;
}

// Moves each row two pixels left in place and zeroes the gap: 1 2 3 4 5 becomes 3 4 5 0 0. Rows of
// two pixels or fewer become zero.
void align_mask_left(cv::Mat& mask) {
    if (mask.empty())
        return;
    const size_t elem = mask.elemSize();
    const int cols = mask.cols;
    for (int y = 0; y < mask.rows; ++y) {
        auto* row = mask.ptr<std::uint8_t>(y);
        if (cols > 2)
            std::memmove(row, row + 2 * elem, static_cast<size_t>(cols - 2) * elem);
        const int zero_from = cols > 2 ? cols - 2 : 0;
        std::memset(row + zero_from * elem, 0, static_cast<size_t>(cols - zero_from) * elem);
    }
}

// `gamma` must be above 0. The ends 0 and 255 stay put; at gamma 2, entry 64 is computed as about
// 127.7, so values above 1 brighten.
Lut8 build_gamma_lut(double gamma) {
    const double inv_gamma = 1.0 / gamma;
    Lut8 table{};
    for (int i = 0; i < 256; ++i)
        table[i] = py::to_uint8_trunc(255.0 * std::pow(i / 255.0, inv_gamma));
    return table;
}

// Degrees are halved, since OpenCV's 8-bit hue runs from 0 to 179: 60 degrees is a shift of 30.
int hue_shift(double hue) {
    return static_cast<int>(py::round(hue / 2.0));
}

// With a shift of 30, hue 170 wraps to 20. Entries from 180 up lie outside the 8-bit hue range.
Lut8 build_hue_lut(double hue) {
    const int shift = hue_shift(hue);
    Lut8 lut = identity_lut();
    for (int i = 0; i < 180; ++i)
        lut[i] = static_cast<std::uint8_t>(py::mod(i + shift, 180));
    return lut;
}

cv::Mat to_lut_mat(const Lut8& lut) {
    cv::Mat m(1, 256, CV_8UC1);
    std::memcpy(m.data, lut.data(), 256);
    return m;
}

namespace {

// Looks up channels `c0` and (when c1 >= 0) `c1` of a 3-channel image in
// place, in row bands on OpenCV's worker threads.
void lut_channels(cv::Mat& img, int c0, const std::uint8_t* lut0, int c1,
                  const std::uint8_t* lut1) {
    CV_Assert(img.type() == CV_8UC3);
    parallel_rows(img.rows, [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            std::uint8_t* p = img.ptr<std::uint8_t>(y);
            const int n = img.cols;
            if (c1 < 0) {
                for (int x = 0; x < n; ++x, p += 3)
                    p[c0] = lut0[p[c0]];
            } else {
                for (int x = 0; x < n; ++x, p += 3) {
                    p[c0] = lut0[p[c0]];
                    p[c1] = lut1[p[c1]];
                }
            }
        }
    });
}

} // namespace

// Old pixels are not cleared, so the caller must overwrite the whole buffer.
cv::Mat& reusable(cv::Mat& slot, cv::Size size, int type) {
    // A buffer someone still holds (a frame kept from an earlier tick) is
    // never written again: it is replaced instead.
    if (slot.empty() || slot.size() != size || slot.type() != type || !slot.u ||
        slot.u->refcount > 1)
        slot = cv::Mat(size, type);
    return slot;
}

void apply_white_balance(cv::Mat& frame, const Lut8& lut_b, const Lut8& lut_r) {
    lut_channels(frame, 0, lut_b.data(), 2, lut_r.data());
}

void apply_hue_lut(const cv::Mat& frame, const Lut8& hue_lut, cv::Mat& hsv, cv::Mat& out) {
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    lut_channels(hsv, 0, hue_lut.data(), -1, nullptr);
    cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
}

namespace stages {

void apply_soft_zoom(Tick& tick, RenderContext& ctx) {
    const auto& zoom = *ctx.in.zoom;
    const cv::Size work = ctx.in.sizes->work;
    effects::SoftZoomParams params;
    params.zoom = zoom.soft_zoom_val;
    params.pan_x = zoom.pan.x;
    params.pan_y = zoom.pan.y;
    params.is_panning = zoom.is_panning;
    params.w = work.width;
    params.h = work.height;
    auto result =
        effects::apply_soft_zoom(tick.proc_frame, tick.live_mask, params, ctx.intake.zoom_frame,
                                 ctx.intake.zoom_mask, ctx.state.current_crop);
    tick.proc_frame = result.frame;
    tick.live_mask = result.mask;
}

Flow frame_intake(Tick& tick, RenderContext& ctx) {
    CameraRead read = ctx.camera.read();
    tick.ret = read.valid;
    tick.cam_raw = read.frame;
    tick.live_mask = read.mask;

    const int shift_val = ctx.camera.mask_shift_x();
    if (shift_val != 0 && !tick.live_mask.empty())
        tick.live_mask = shift_mask(tick.live_mask, shift_val);

    // A valid read before matting has published anything carries no frame:
    // treated like no valid frame, so later stages never see an empty image.
    if (!tick.ret || tick.cam_raw.empty())
        return Flow::EndTick;

    // Tested before the mask check, so the failure picture goes to the virtual camera even when no
    // mask came with it.
    if (ctx.camera.camera_failed()) {
        if (auto& vcam = ctx.outputs.vcam) {
            // A failed send is dropped, and the tick still ends normally.
            try {
                cv::Mat error_frame = tick.cam_raw;
                const cv::Size out = ctx.in.sizes->out;
                // Only a picture larger than the output is resized; the sizes differ then, so
                // cv::resize allocates and cam_raw is not overwritten.
                if (error_frame.cols > out.width || error_frame.rows > out.height)
                    cv::resize(tick.cam_raw, error_frame, out, 0, 0, cv::INTER_LINEAR);
                vcam->send(error_frame);
            } catch (...) {
            }
        }
        return Flow::EndTick; // the loop waits for the deadline
    }
    if (tick.live_mask.empty())
        return Flow::EndTick;

    // Cleared before video_source, so a tick it leaves untouched uses the camera.
    tick.video_as_source = false;
    tick.inject_video = false;
    video_source(tick, ctx);

    if (tick.video_as_source) {
        tick.proc_frame = tick.adj_video_frame;
        // Without inject_video a mask of 255 covers the whole video picture; with it, the camera's
        // mask stays.
        if (!tick.inject_video)
            tick.live_mask = cv::Mat(ctx.in.sizes->work, CV_8UC1, cv::Scalar(255));
    } else {
        tick.proc_frame = tick.cam_raw;
    }

    apply_soft_zoom(tick, ctx);

    // Done after the zoom, so the shift is two columns of the zoomed mask at any zoom.
    if (!tick.video_as_source)
        align_mask_left(tick.live_mask);
    mesh_rebuild_ahead(tick, ctx);
    return Flow::Continue;
}

Flow colour_correction(Tick& tick, RenderContext& ctx) {
    const auto& colour = *ctx.in.colour;
    auto& cache = ctx.intake;

    if (colour.software_wb != 0) {
        if (!colour.wb_lut_B || !colour.wb_lut_R)
            throw std::runtime_error("white balance tables are missing");
        // The video frame has been handed to the camera and to the composite:
        // it is balanced into a buffer of the loop's own, never in place.
        if (!tick.adj_video_frame.empty() && tick.proc_frame.data == tick.adj_video_frame.data) {
            // Equal data pointers mean proc_frame still is the video frame, not a zoomed copy.
            cv::Mat& out = reusable(cache.wb_out, tick.proc_frame.size(), tick.proc_frame.type());
            tick.proc_frame.copyTo(out);
            tick.proc_frame = out;
        }
        apply_white_balance(tick.proc_frame, *colour.wb_lut_B, *colour.wb_lut_R);
    }

    const double cam_gamma = colour.cam_gamma;
    if (cam_gamma != 1.0) {
        // The table is rebuilt only when gamma changes; an unset last_cam_gamma forces a build.
        if (!cache.last_cam_gamma || *cache.last_cam_gamma != cam_gamma) {
            cache.cam_gamma_lut = to_lut_mat(build_gamma_lut(cam_gamma));
            cache.last_cam_gamma = cam_gamma;
        }
        cv::Mat& out = reusable(cache.gamma_out, tick.proc_frame.size(), tick.proc_frame.type());
        cv::LUT(tick.proc_frame, cache.cam_gamma_lut, out);
        tick.proc_frame = out;
    }

    const double cam_hue = colour.cam_hue;
    // A hue of 0 skips both conversions. 360 gives a shift of 180, which brings each hue back to
    // itself but still converts.
    if (cam_hue != 0.0) {
        if (!cache.last_cam_hue || *cache.last_cam_hue != cam_hue) {
            cache.cam_hue_lut = build_hue_lut(cam_hue);
            cache.last_cam_hue = cam_hue;
        }
        cv::Mat& hsv = reusable(cache.hsv, tick.proc_frame.size(), CV_8UC3);
        cv::Mat& out = reusable(cache.hue_out, tick.proc_frame.size(), CV_8UC3);
        apply_hue_lut(tick.proc_frame, cache.cam_hue_lut, hsv, out);
        tick.proc_frame = out;
    }

    // The worker count (3) is set once before any thread starts: changing it
    // here would rebuild OpenCV's pool while the camera threads are using it.
    return Flow::Continue;
}

} // namespace stages

} // namespace lumivane::render
