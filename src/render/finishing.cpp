/*
 * Turns a composed frame into the one to show: finish_frame applies the whole-picture effects
 * first, then the bypass and the mirror, and last the guides, hints, plots and break text. What is
 * drawn after the flip is not mirrored, so its text stays readable. Some helpers return a new
 * image while others draw into the pixels they are given, and cv::Mat copies share pixels, so who
 * holds a buffer matters. Text is measured with the same font, scale and thickness it is drawn
 * with, which keeps its centring and its blend box in step.
 */
#include "render/finishing.h"

#include "common/pynum.h"
#include "render/intake.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace lumivane::render {

namespace py = common::py;

cv::Mat pixelate_frame(const cv::Mat& frame, int block) {
    // At least 1, so a block of zero or less does not reach the divisions below.
    const int p = std::max(1, block);
    cv::Mat small, out;
    cv::resize(frame, small, cv::Size(frame.cols / p, frame.rows / p), 0, 0, cv::INTER_LINEAR);
    // Nearest neighbour gives blocks with hard edges: a 1280x720 frame with block 16 shrinks to
    // 80x45, and each small pixel comes back as a 16x16 square.
    cv::resize(small, out, frame.size(), 0, 0, cv::INTER_NEAREST);
    return out;
}

// Moves the first channel (blue in BGR) sideways with wrap-around, while green and red stay as
// cloned. Rows are read as Vec3b, so the frame must be 8-bit with three channels.
cv::Mat vhs_shift(const cv::Mat& frame, int shift) {
    cv::Mat out = frame.clone();
    const int w = frame.cols;
    // An empty row would make the modulo below divide by zero.
    if (w == 0)
        return out;
    // The loop needs s between 0 and w - 1, so that adding w once is enough to wrap.
    const int s = static_cast<int>(py::mod(shift, w));
    for (int y = 0; y < frame.rows; ++y) {
        const cv::Vec3b* src = frame.ptr<cv::Vec3b>(y);
        cv::Vec3b* dst = out.ptr<cv::Vec3b>(y);
        // Reads from the untouched source, not from the row being written. With w = 640 and s =
        // 10, x = 3 gives -7 and so takes its blue from pixel 633.
        for (int x = 0; x < w; ++x)
            dst[x][0] = src[x - s >= 0 ? x - s : x - s + w][0];
    }
    return out;
}

// Size 14 is the font's scale 1.0, so 28 gives 2.0.
double live_text_scale(double size) {
    return size / 14.0;
}
int live_text_thickness(double size) {
    // Grows with the size, 28 giving 4, but tiny text keeps a stroke of 1.
    return std::max(1, static_cast<int>(py::to_int(size / 7.0)));
}

// The point is the left end of the text's baseline, 60 pixels above the bottom edge. A 400 pixel
// text in a 1280 pixel frame starts at 440; one wider than the frame gets a negative x and runs
// off both sides.
cv::Point live_text_origin(const std::string& text, double size, int w, int h) {
    int baseline = 0;
    const cv::Size ts = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, live_text_scale(size),
                                        live_text_thickness(size), &baseline);
    return {static_cast<int>(py::floordiv(static_cast<long long>(w - ts.width), 2LL)), h - 60};
}

void blend_live_text_into(cv::Mat& frame, const std::string& text, double size,
                          const cv::Scalar& colour) {
    const cv::Point org = live_text_origin(text, size, frame.cols, frame.rows);
    const double scale = live_text_scale(size);
    const int thickness = live_text_thickness(size);
    // Half of a pixel plus half of itself is the pixel again: only the part
    // the text can reach is blended. The box is the text's with a wide margin
    // for the strokes' ends; where the text runs off the frame both are cut
    // at the same edges.
    int baseline = 0;
    const cv::Size ts =
        cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    // Thickness 4 and a text height of 42 give 8 + 21 + 8 = 37 pixels on each side.
    const int margin = 2 * thickness + ts.height / 2 + 8;
    // The origin lies on the baseline, so the box reaches up by the text height and down by the
    // baseline depth. Clipping to the frame keeps the submatrix below valid.
    const cv::Rect box = cv::Rect(org.x - margin, org.y - ts.height - margin, ts.width + 2 * margin,
                                  ts.height + baseline + 2 * margin) &
                         cv::Rect({0, 0}, frame.size());
    if (box.empty())
        return;
    // in_box shares the frame's pixels, so the blend at the end writes straight into the frame;
    // drawn is a separate copy, which leaves the unlettered pixels available for the other half.
    cv::Mat in_box = frame(box);
    cv::Mat drawn = in_box.clone();
    // The origin is made relative to the box, since drawn begins at the box's corner.
    cv::putText(drawn, text, org - box.tl(), cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness);
    cv::addWeighted(drawn, 0.5, in_box, 0.5, 0.0, in_box);
}

// The variant for callers whose frame must stay unchanged: the blend happens on a clone.
cv::Mat blend_live_text(const cv::Mat& frame, const std::string& text, double size,
                        const cv::Scalar& colour) {
    cv::Mat out = frame.clone();
    blend_live_text_into(out, text, size, colour);
    return out;
}

cv::Mat& copy_into_spare(const cv::Mat& frame, cv::Mat& spare) {
    cv::Mat& out = reusable(spare, frame.size(), frame.type());
    copy_in_bands(frame, out);
    return out;
}

namespace {

// Centres like live_text_origin, but for a given font, scale and thickness.
int centred_x(const std::string& text, int font, double scale, int thickness, int w) {
    int baseline = 0;
    const cv::Size ts = cv::getTextSize(text, font, scale, thickness, &baseline);
    return static_cast<int>(py::floordiv(static_cast<long long>(w - ts.width), 2LL));
}

// The baseline is given as a distance from the bottom edge, so a hint keeps its place at other
// frame heights.
struct Hint {
    const char* text;
    int font;
    double scale;
    int thickness;
    int y_from_bottom;
    cv::Scalar colour;
};

void draw_hint(cv::Mat& frame, const Hint& hint) {
    const int x = centred_x(hint.text, hint.font, hint.scale, hint.thickness, frame.cols);
    const int y = frame.rows - hint.y_from_bottom;
    // The black text goes first, one pixel right and down and one thicker, as a dark edge; drawn
    // second it would cover the coloured text.
    cv::putText(frame, hint.text, {x + 1, y + 1}, hint.font, hint.scale, cv::Scalar(0, 0, 0),
                hint.thickness + 1, cv::LINE_AA);
    cv::putText(frame, hint.text, {x, y}, hint.font, hint.scale, hint.colour, hint.thickness,
                cv::LINE_AA);
}

void draw_pan_guide(cv::Mat& final, bool is_panning) {
    const int w = final.cols;
    const int h = final.rows;
    const cv::Rect whole({0, 0}, final.size());
    // 0.4 and 0.6 of the same pixel is that pixel: the ring is blended on
    // its box only (radius, half the stroke and a margin each way).
    const int reach = 30 + 4 + 4;
    // The reach of 38 makes a box of 77 pixels a side around the centre, cut at the frame's edges.
    const cv::Rect ring_box =
        cv::Rect(w / 2 - reach, h / 2 - reach, 2 * reach + 1, 2 * reach + 1) & whole;
    if (!ring_box.empty()) {
        cv::Mat in_box = final(ring_box);
        cv::Mat ring = in_box.clone();
        // Green while panning, yellow while waiting, in BGR order.
        cv::circle(ring, cv::Point(w / 2, h / 2) - ring_box.tl(), 30,
                   is_panning ? cv::Scalar(0, 255, 0) : cv::Scalar(0, 255, 255), 4);
        cv::addWeighted(ring, 0.4, in_box, 0.6, 0.0, in_box);
    }

    static const std::string kHint = "Touch the circle, or arrow keys to Pan, <Enter> to set.";
    const int x = centred_x(kHint, cv::FONT_HERSHEY_PLAIN, 2, 2, w);
    const cv::Point org(x, h - 40);
    int baseline = 0;
    const cv::Size ts = cv::getTextSize(kHint, cv::FONT_HERSHEY_PLAIN, 2, 2, &baseline);
    const int margin = ts.height / 2 + 8;
    const cv::Rect box = cv::Rect(org.x - margin, org.y - ts.height - margin, ts.width + 2 * margin,
                                  ts.height + baseline + 2 * margin) &
                         whole;
    // The weights add up to 1.1: the whole frame brightens while the guide
    // shows. Outside the text's box the drawn copy is the frame itself.
    cv::Mat text_part;
    // The text is blended before the frame brightens, because the step below overwrites its
    // source. Blended afterwards, the background would be weighted twice.
    if (!box.empty()) {
        cv::Mat drawn = final(box).clone();
        cv::putText(drawn, kHint, org - box.tl(), cv::FONT_HERSHEY_PLAIN, 2,
                    cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
        cv::addWeighted(drawn, 0.65, final(box), 0.45, 0.0, text_part);
    }
    // Pixel by pixel, so writing over its own input works: 100 becomes 110, and 240 stops at 255.
    // The ring is already in the frame and brightens too.
    cv::addWeighted(final, 0.65, final, 0.45, 0.0, final);
    if (!box.empty()) {
        // Puts the lettered part over the brightened one. Around the letters both hold the same
        // values, so no box edge shows.
        cv::Mat in_box = final(box);
        text_part.copyTo(in_box);
    }
}

} // namespace

// Taking final by value copies only the header. Until a step replaces it, drawing in place reaches
// the caller's pixels, and the result may still share them.
cv::Mat finish_frame(cv::Mat final, const cv::Mat& cam_raw, const FinishingSettings& s,
                     const FinishingHooks& hooks, cv::Mat* spare) {
    if (s.filters.on(Effect::Fullpix))
        final = pixelate_frame(final, s.finishing.pixel_all_val);
    if (s.filters.on(Effect::Vhs))
        final = vhs_shift(final, s.finishing.vhs_damage);
    // Drops the two effects above, but the mirror and everything drawn later still apply. The
    // clone keeps that drawing off cam_raw.
    if (s.finishing.bypass_all_active)
        final = cam_raw.clone();
    if (s.finishing.is_mirrored) {
        cv::Mat flipped;
        // Code 1 swaps left and right; the result goes to a separate image.
        cv::flip(final, flipped, 1);
        final = flipped;
    }
    // Display orientation from here on.
    if (s.zoom.soft_pan_active)
        draw_pan_guide(final, s.zoom.is_panning);
    if (s.filters.on(Effect::LiveHist) && hooks.draw_live_histogram)
        hooks.draw_live_histogram(final);

    static const Hint kObject{
        "Use hand to rotate-translate the object. Hit the spacebar when done.",
        cv::FONT_HERSHEY_SIMPLEX,
        0.6,
        2,
        20,
        cv::Scalar(200, 200, 200)};
    static const Hint kBackground{
        "Use +,- and arrow keys to scale/pan, and <, > to widen. Enter or Space to Exit.",
        cv::FONT_HERSHEY_DUPLEX,
        0.8,
        1,
        45,
        cv::Scalar(190, 255, 190)};
    // The two overlay lines show together, with baselines 45 and 20 pixels above the bottom edge.
    static const Hint kOverlay1{"Adding image: Finger-thumb to move and scale, <space> to pin.",
                                cv::FONT_HERSHEY_DUPLEX,
                                0.5,
                                1,
                                45,
                                cv::Scalar(190, 190, 190)};
    static const Hint kOverlay2{"Arrow keys to nudge, and +/- to scale.",
                                cv::FONT_HERSHEY_DUPLEX,
                                0.5,
                                1,
                                20,
                                cv::Scalar(190, 190, 190)};
    static const Hint kVideo{"Video: Arrows to move, +/- scale, < > stretch, 'R' to reset.",
                             cv::FONT_HERSHEY_DUPLEX,
                             0.9,
                             1,
                             45,
                             cv::Scalar(150, 200, 255)};
    // Each mode is tested on its own, so hints of several active modes are all drawn.
    if (s.modes.obj_hand_manip_mode)
        draw_hint(final, kObject);
    if (s.modes.bg_interactive_mode)
        draw_hint(final, kBackground);
    if (s.modes.overlay_adjust_mode) {
        draw_hint(final, kOverlay1);
        draw_hint(final, kOverlay2);
    }
    if (s.modes.video_adjust_mode)
        draw_hint(final, kVideo);

    if (s.finishing.show_fps_plot_flag && hooks.draw_fps_plot)
        hooks.draw_fps_plot(final);

    // Comes last, so the text is blended over the hints and plots as well.
    if (s.finishing.brb_active) {
        // A frame held elsewhere too (a stage's kept buffer, a held picture)
        // is not drawn on: the text goes on a copy.
        const bool own = final.u && final.u->refcount == 1;
        if (!own)
            final = spare ? copy_into_spare(final, *spare) : final.clone();
        const auto& c = s.finishing.brb_text_color_bgr;
        const cv::Scalar brb_colour(c[0], c[1], c[2]);
        blend_live_text_into(final, s.finishing.brb_display_text, s.finishing.brb_text_size,
                             brb_colour);
    }
    return final;
}

} // namespace lumivane::render
