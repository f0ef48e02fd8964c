#pragma once

#include "render/render_inputs.h"

#include <opencv2/core.hpp>

#include <functional>
#include <string>

namespace lumivane::render {

// What the finishing stage reads: the tick's groups as they are (the tick
// keeps them alive while it finishes the frame).
struct FinishingSettings {
    const inputs::Finishing& finishing;
    const inputs::EffectSwitches& filters;
    const inputs::ZoomPan& zoom;
    const inputs::Modes& modes;
};

// Panels of the image-effects subsystem, drawn in place. Empty: not drawn.
struct FinishingHooks {
    std::function<void(cv::Mat&)> draw_live_histogram;
    std::function<void(cv::Mat&)> draw_fps_plot;
};

// Whole-frame pixelation: shrink by the block size (linear), enlarge back (nearest).
cv::Mat pixelate_frame(const cv::Mat& frame, int block);
// Blue channel rolled right by `shift` pixels with wrap-around; a new frame.
cv::Mat vhs_shift(const cv::Mat& frame, int shift);
// Baseline origin of the live text, centred by floor division (negative when
// the text is wider than the frame).
cv::Point live_text_origin(const std::string& text, double size, int w, int h);
// Scale and thickness of the live text for a size.
double live_text_scale(double size);
int live_text_thickness(double size);
// The live text drawn at half opacity over a copy of `frame`, at its place.
cv::Mat blend_live_text(const cv::Mat& frame, const std::string& text, double size,
                        const cv::Scalar& colour);
// The same into `frame` itself: only the box around the text is written.
void blend_live_text_into(cv::Mat& frame, const std::string& text, double size,
                          const cv::Scalar& colour);
// `frame` copied into `spare` (made anew when held elsewhere or of another size).
cv::Mat& copy_into_spare(const cv::Mat& frame, cv::Mat& spare);

// Pixelation, VHS, bypass, mirror, then the guide, panels, hints and live text
// in display orientation. Returns `final` itself when nothing applies. The
// live text is drawn on `final` when nobody else holds its buffer (pass it
// moved), otherwise on a copy: in `spare` when given, a buffer the caller
// keeps between frames.
cv::Mat finish_frame(cv::Mat final, const cv::Mat& cam_raw, const FinishingSettings& s,
                     const FinishingHooks& hooks, cv::Mat* spare = nullptr);

} // namespace lumivane::render
