#pragma once

#include "common/shared_value.h"
#include "render/render_state.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The main window's runtime state that the render state does not hold, with
// the settings keys each value is restored from. The render thread reads most
// of it while the main thread writes: scalars are atomics, compound values are
// replaced whole.
namespace lumivane::shell {

using ImageList = std::vector<cv::Mat>;

// A position read and written as two independent values.
struct AtomicPoint {
    std::atomic<double> x{0}, y{0};
    void set(double nx, double ny) {
        x.store(nx);
        y.store(ny);
    }
};

// 1. Matting size.
struct MattingSize {
    std::atomic<bool> performance_mode{true};
    std::atomic<int> ai_w{1280}, ai_h{720};
};

// 2. Eye colour.
// (The zoom factor itself is in the render state.)
struct EyeColourState {
    common::SharedValue<std::array<int, 3>> eye_color_bgr{{255, 230, 100}}; // "Eye_Color_BGR"
    std::atomic<double> eye_color_alpha{0.3};                               // "Eye_Color_Alpha"
};

// 3. Sprite animations, loaded once before any reader starts, and the
// chicken fall's start time (0: none running).
struct SpriteState {
    ImageList flame_frames;   // "flame.gif"
    ImageList chicken_frames; // "chicken.gif"
    std::atomic<double> chicken_start{0};
};

// 4. Logo.
struct LogoState {
    std::string custom_logo_path;               // "Logo_Path"; main thread
    std::atomic<double> custom_logo_alpha{1.0}; // "Logo Transparency"
    common::SharedValue<ImageList> logo_frames{ImageList{}};
    std::atomic<double> logo_aspect_ratio{1.0}; // height / width
    AtomicPoint logo_pos;                       // "Logo_X", "Logo_Y"
    std::atomic<double> logo_current_w{188};    // "Logo_W"
    std::atomic<double> logo_current_h{-1};     // "Logo_H"; -1: follows the width
    std::atomic<bool> logo_adjust_mode{false};
    std::atomic<bool> custom_logo_active{false}; // "Logo_Apply"
};

// 5. Overlay image.
struct OverlayState {
    std::string custom_overlay_path;                // "Overlay_Path"; main thread
    std::atomic<double> custom_overlay_alpha{1.0};  // "Overlay Transparency"
    common::SharedValue<cv::Mat> overlay_img;       // BGRA; none when unset
    std::atomic<double> overlay_aspect{1.0};        // width / height
    AtomicPoint overlay_pos;                        // "Overlay_X", "Overlay_Y"
    std::atomic<double> overlay_w{0}, overlay_h{0}; // "Overlay_W", "Overlay_H"
    std::atomic<bool>& overlay_adjust_mode;         // the render state's
    std::atomic<bool> overlay_active{false};        // "Overlay_Apply"

    explicit OverlayState(render::RenderState& rs) : overlay_adjust_mode(rs.overlay_adjust_mode) {}
};

// 6. Hand-following custom GIF (never restored from the settings).
struct CustomGifState {
    common::SharedValue<ImageList> custom_gif_frames{ImageList{}};
    std::atomic<bool> custom_gif_active{false};
    std::atomic<double> custom_gif_aspect{1.0};
    std::atomic<int> custom_gif_w{0}, custom_gif_h{0};
    AtomicPoint custom_gif_pos;
};

// 9. Subject grade and effect amounts. The render thread reads them from the
// render state; these are names for its values, not copies.
struct SubjectGrade {
    std::atomic<double>& body_bright;
    std::atomic<double>& body_sat;
    std::atomic<double>& body_balance;
    std::atomic<double>& body_contrast;
    std::atomic<int>& pixel_val;
    std::atomic<int>& blur_val;
    std::atomic<int>& vhs_damage;
    std::atomic<bool>& brb_active;
    std::atomic<double>& hist_zoom_val; // "Hist Zoom"

    explicit SubjectGrade(render::RenderState& rs)
        : body_bright(rs.body_bright), body_sat(rs.body_sat), body_balance(rs.body_balance),
          body_contrast(rs.body_contrast), pixel_val(rs.pixel_val), blur_val(rs.blur_val),
          vhs_damage(rs.vhs_damage), brb_active(rs.brb_active), hist_zoom_val(rs.hist_zoom_val) {}
};

// 11. Background. Apart from the path and the decoded picture, which only the
// main thread uses, these name the render state's values.
struct BackgroundState {
    std::atomic<bool>& hold_background;
    std::string custom_bg_path;          // "BG_Path"; main thread
    std::atomic<bool>& custom_bg_active; // "BG_Apply"
    std::atomic<int>& bg_pan_x;          // "BG_Pan_X"
    std::atomic<int>& bg_pan_y;          // "BG_Pan_Y"
    std::atomic<double>& bg_scale_x;     // "BG_Scale_X"
    std::atomic<double>& bg_scale_y;     // "BG_Scale_Y"
    std::atomic<bool>& bg_flip_h;        // "BG_Flip_H"
    std::atomic<bool>& bg_interactive_mode;
    std::atomic<double>& custom_bg_alpha;
    cv::Mat custom_bg_image;                    // decoded picture (BGR); main thread
    common::SharedValue<cv::Mat>& processed_bg; // at the working size

    explicit BackgroundState(render::RenderState& rs)
        : hold_background(rs.hold_background), custom_bg_active(rs.custom_bg_active),
          bg_pan_x(rs.bg_pan_x), bg_pan_y(rs.bg_pan_y), bg_scale_x(rs.bg_scale_x),
          bg_scale_y(rs.bg_scale_y), bg_flip_h(rs.bg_flip_h),
          bg_interactive_mode(rs.bg_interactive_mode), custom_bg_alpha(rs.custom_bg_alpha),
          processed_bg(rs.processed_bg) {}
};

// 12. Mesh edges (the effect switches live in the render state).
struct MeshEdges {
    std::atomic<double> edge_min{10}; // "Min Edge"
    std::atomic<double> edge_max{30}; // "Max Edge"
};

// 15. Panel values that are not widgets.
struct PanelValues {
    std::atomic<int>& gap_width; // the render state's

    explicit PanelValues(render::RenderState& rs) : gap_width(rs.gap_width) {}
};

// ---- start-up rules --------------------------------------------------------

// Keys switched off at every start, whatever was saved.
const std::vector<std::string>& filters_off_at_start();
// The start-up effect switches from the saved switch map (absent or not
// an object: the defaults). Missing default keys are added as off; extra saved
// keys are kept; the start-up-off keys are forced off. Values that are not
// true/false read as off, with one console line per key.
std::vector<std::pair<std::string, bool>>
filters_from_settings(const nlohmann::ordered_json& saved_settings);

// Logo height after the logo restore. `frames_loaded` tells whether the logo
// file existed and yielded frames; `file_exists` whether the path named a file.
double resolve_logo_height(double saved_h, double logo_w, double aspect, bool file_exists,
                           bool frames_loaded);

// Makes every pixel whose blue, green and red are all below `threshold`
// transparent; others keep their alpha. In place, 8-bit BGRA.
void make_dark_pixels_transparent(cv::Mat& bgra, int threshold);

// Frames of a sprite animation with near-black pixels made transparent. Any
// error ends the loading silently; frames decoded before it stay.
ImageList load_sprite_frames(const std::string& path);

} // namespace lumivane::shell
