#pragma once

#include "common/effect_switches.h"
#include "common/shared_value.h"
#include "effects/subject_edges.h"
#include "scripting/pipeline.h"
#include "tracking/tracking_types.h"

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the render thread reads from the rest of the program, grouped by
// concern. Each group is a plain value published whole by its owner; the
// render thread takes every group once at the start of a tick (TickInputs), so
// a tick never sees half of a change. Defaults are the values used when
// nothing has set them; "control X" names the settings declaration
// (settings::Control::X) a field is restored from.
namespace lumivane::render {

using common::Effect;

using Lut8 = std::array<std::uint8_t, 256>;
Lut8 identity_lut();
using ImageList = std::vector<cv::Mat>;

namespace inputs {

// The working size (camera frames, composition) and the output size.
struct Sizes {
    cv::Size work{1920, 1080}; // `w`, `h`
    cv::Size out{1920, 1080};  // `out_w`, `out_h`
};

// Software colour correction of the camera image.
struct ColourCorrection {
    int software_wb = 0;                    // -100..100, 0 = off
    std::optional<Lut8> wb_lut_B, wb_lut_R; // absent until the balance row exists
    double cam_gamma = 1.0;                 // 0.1..3.0, 1.0 = off
    double cam_hue = 0.0;                   // -40..40 degrees, 0.0 = off
};

// Soft zoom and its pan centre.
struct ZoomPan {
    double soft_zoom_val = 1.0;
    cv::Point pan{960, 540}; // `pan_x`, `pan_y`
    bool is_panning = false;
    bool soft_pan_active = false;
};

// Snapshot blend, custom picture and its placement, the live grade and the
// background effect amounts. The prepared picture travels with its path.
struct Background {
    double bg_blend_val = 1.0;  // snapshot over camera, 0..1
    double bg_bright_val = 1.0; // snapshot brightness factor
    bool custom_bg_active = false;
    double custom_bg_alpha = 0.25;
    std::shared_ptr<const cv::Mat> processed_bg; // at the working size; null = none
    std::string custom_bg_path;
    cv::Point2d bg_scale{1.0, 1.0}; // `bg_scale_x`, `bg_scale_y`
    cv::Point bg_pan{0, 0};         // `bg_pan_x`, `bg_pan_y`
    bool bg_flip_h = false;
    int bg_additive_bright = 0;
    double live_bg_bright = 1.0;
    double live_bg_contrast = 1.0;
    double live_bg_sat = 1.0;
    int blur_val = 8;
    int pixel_val = 3;
    std::shared_ptr<const cv::Mat> palette_lut; // 1 x 256 uint8; null = none
    // The video window as the background reads it (absent window: all false).
    bool video_window_open = false;
    bool is_video_bg = false;
    bool is_video_enabled = false;

    // The pictures compare by identity: a replaced one is a new picture.
    bool operator==(const Background&) const = default;
};

// Hold and the custom filter graph's wish for the composite's buffers.
struct Composition {
    bool hold_background = false;
    bool custom_pipeline_flag = false;
};

// The custom filter graph as the node editor last evaluated it, and the
// master opacity of its result over the standard composite.
struct CustomFilters {
    std::shared_ptr<const scripting::Pipeline> pipeline; // null: no graph
    double custom_filter_alpha_val = 1.0;                // 0..1
};

// The subject's grade and effect amounts.
struct SubjectGrade {
    double body_bright = 1.15;
    double body_contrast = 1.0;
    double body_gamma = 1.0;
    double body_balance = 0.0;
    double body_sat = 1.0;
    int blur_subj_val = 8;
    int pixel_subj_val = 3;
    std::shared_ptr<const cv::Mat> palette_subj_lut; // 1 x 256 uint8; null = none
    int gap_width = 0;
};

// Whole-frame effects, mirror, panels and live text.
struct Finishing {
    int pixel_all_val = 3;
    int vhs_damage = 3;
    bool bypass_all_active = false;
    bool is_mirrored = false;
    bool show_fps_plot_flag = false;
    double hist_zoom_val = 255.0;
    bool hist_log_mode = false;
    bool brb_active = false;
    std::string brb_display_text = " Be right back ...";
    // The loop's size until the live text row is built; control BrbTextSize
    // then sets it (24.0 by default).
    double brb_text_size = 14.0;
    std::array<int, 3> brb_text_color_bgr{144, 255, 144};
};

// Where the frame goes.
struct Outputs {
    std::string broadcast_mode = "Virtual Cam";
    bool live_window_flag = false;
    bool render_3d_scene = false;
    bool face_mask_active = false;
};

// The 3D scene object as the 3D tab sets it (degrees, scene units).
struct SceneObject {
    bool obj_is_visible = false;
    std::array<double, 3> obj_color{0.169, 0.522, 0.686}; // RGB 0..1, control ObjectColor
    double scale = 1.0;                                   // `slider_obj_scale_val`
    double alpha = 1.0;                                   // `slider_obj_alpha_val`
    double rotate_speed = 0.0;                            // `rotate_slider_val`
    cv::Point3d position{0.0, 0.0, -5.0};                 // `slider_obj_x_val` ...
    cv::Point3d rotation{0.0, 0.0, 0.0};                  // pitch, yaw, roll
    cv::Point3d light{10.0, 10.0, 10.0};                  // `slider_light_x_val` ...
};

// The face mask's look (its head pose comes from tracking).
struct FaceMask {
    std::array<double, 3> face_mask_color{0.12, 0.4, 0.55}; // RGB 0..1, control FaceMaskColor
    double face_mask_offset_z = 0.0;
    double face_mask_offset_face = 0.0;
    double face_mask_scale = 1.0;
    double face_mask_alpha = 1.0;
    bool face_mask_cull = true; // control FaceMaskCull
};

// The adjust modes of the keyboard and the hand (their hints are drawn).
struct Modes {
    bool obj_hand_manip_mode = false;
    bool bg_interactive_mode = false;
    bool overlay_adjust_mode = false;
    bool video_adjust_mode = false;
    bool logo_adjust_mode = false;
};

// The effect switches (`filters`), read by effect.
using EffectSwitches = common::EffectSwitches;

struct EyeColour {
    std::array<int, 3> eye_color_bgr{255, 230, 100}; // control EyeColorBgr
    double eye_color_alpha = 0.3;                    // control EyeColorAlpha
    double eye_color_scale = 1.0;                    // factor on the tracked glow radius
};

// Pixelation of the tracked face.
struct FaceBlur {
    double face_blur_res = 12;    // block edge in output pixels; whole blocks are used
    double face_blur_scale = 1.0; // factor on the tracked face box about its centre
};

// The polygon mesh: its triangle limits, its layer and its blend.
struct MeshEdges {
    double edge_min = 10;                  // control MinEdge
    double edge_max = 30;                  // control MaxEdge
    bool mesh_frozen = false;              // keep the last layer
    bool mesh_rendering_mode_full = false; // Full: over the subject; Edge: added everywhere
    double mesh_alpha_val = 1.0;           // "Mesh Alpha"; no blend at 0.01 or less
    std::array<int, 3> mesh_color_bgr{234, 58, 2};
};

// The subject edges effect (Effect::EdgeSubject switches it): the effect's
// own settings, read by its stage as they are. Controls EdgeAlpha, EdgeSigma,
// EdgeSmooth, EdgeMin and EdgeMax restore their fields; the black-and-white
// opacity is never saved.
struct SubjectEdges : effects::EdgeParams {
    std::string edge_color_hex = "#ADADAD"; // control EdgeColorHex
};

// --- media layers -------------------------------------------------------------

struct Logo {
    double custom_logo_alpha = 1.0; // control LogoTransparency
    std::shared_ptr<const ImageList> logo_frames = std::make_shared<const ImageList>();
    double logo_aspect_ratio = 1.0;  // height / width
    cv::Point2d logo_pos{640, 360};  // control LogoX, LogoY
    double logo_current_w = 188;     // control LogoW
    double logo_current_h = -1;      // control LogoH; -1: follows the width
    bool custom_logo_active = false; // control LogoApply
};

struct Overlay {
    double custom_overlay_alpha = 1.0;          // control OverlayTransparency
    std::shared_ptr<const cv::Mat> overlay_img; // BGRA; null when unset
    double overlay_aspect = 1.0;                // width / height
    cv::Point2d overlay_pos{640, 360};          // control OverlayX, OverlayY
    double overlay_w = 0, overlay_h = 0;        // control OverlayW, OverlayH
    bool overlay_active = false;                // control OverlayApply
};

// The hand-following custom GIF (never restored from the settings).
struct CustomGif {
    std::shared_ptr<const ImageList> custom_gif_frames = std::make_shared<const ImageList>();
    bool custom_gif_active = false;
    double custom_gif_aspect = 1.0;
    cv::Size custom_gif_size{0, 0}; // `custom_gif_w`, `custom_gif_h`
    cv::Point2d custom_gif_pos{960, 540};
};

// Sprite animations, loaded once at start-up.
struct Sprites {
    std::shared_ptr<const ImageList> flame_frames = std::make_shared<const ImageList>();
    std::shared_ptr<const ImageList> chicken_frames = std::make_shared<const ImageList>();
};

// The video layer as the main window holds it: the interact tab's switch and
// opacity, and the placement the adjust keys and the video window's reset write.
struct VideoLayer {
    bool apply_video_flag = false;       // the interact tab's video switch
    double video_filter_alpha_val = 1.0; // the interact tab's opacity, 0..1
    double video_scale = 1.0;            // at least 0.1 when set by the keys
    double video_stretch_x = 1.0;        // extra horizontal scale, at least 0.1
    cv::Point video_pan{0, 0};           // `video_pan_x`, `video_pan_y`
};

} // namespace inputs

// A group published whole. Every publish bumps the inputs' generation after
// the value is in place, so a reader that sees the generation unchanged may
// keep the values it took.
template <typename T> class Published {
public:
    explicit Published(std::atomic<std::uint64_t>& generation) : generation_(generation) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    std::shared_ptr<const T> load() const { return value_.load(); }
    T get() const { return *value_.load(); }
    void publish(T value) {
        value_.store(std::move(value));
        generation_.fetch_add(1);
    }
    // Changes a copy of the latest value and publishes it, atomically: two
    // writers never lose each other's change.
    template <typename F> void update(F&& change) {
        value_.update(std::forward<F>(change));
        generation_.fetch_add(1);
    }

private:
    common::SharedValue<T> value_{T{}};
    std::atomic<std::uint64_t>& generation_;
};

// The groups as one tick took them.
struct TickInputs {
    std::uint64_t generation = ~std::uint64_t{0}; // none taken yet
    std::shared_ptr<const inputs::Sizes> sizes;
    std::shared_ptr<const inputs::ColourCorrection> colour;
    std::shared_ptr<const inputs::ZoomPan> zoom;
    std::shared_ptr<const inputs::Background> background;
    std::shared_ptr<const inputs::Composition> composition;
    std::shared_ptr<const inputs::CustomFilters> custom_filters;
    std::shared_ptr<const inputs::SubjectGrade> subject;
    std::shared_ptr<const inputs::Finishing> finishing;
    std::shared_ptr<const inputs::Outputs> outputs;
    std::shared_ptr<const inputs::Modes> modes;
    std::shared_ptr<const inputs::EffectSwitches> filters;
    std::shared_ptr<const inputs::EyeColour> eye_colour;
    std::shared_ptr<const inputs::FaceBlur> face_blur;
    std::shared_ptr<const inputs::MeshEdges> mesh_edges;
    std::shared_ptr<const inputs::SubjectEdges> subject_edges;
    std::shared_ptr<const inputs::Logo> logo;
    std::shared_ptr<const inputs::Overlay> overlay;
    std::shared_ptr<const inputs::CustomGif> custom_gif;
    std::shared_ptr<const inputs::Sprites> sprites;
    std::shared_ptr<const inputs::VideoLayer> video;
    std::shared_ptr<const inputs::SceneObject> scene_object;
    std::shared_ptr<const inputs::FaceMask> face_mask;
    std::shared_ptr<const tracking::TrackingResult> tracking;
};

// Every group with its owner. The main thread owns all but `tracking`, which
// the tracking coordinator publishes.
class RenderInputs {
public:
    RenderInputs() = default;
    RenderInputs(const RenderInputs&) = delete;
    RenderInputs& operator=(const RenderInputs&) = delete;

private:
    std::atomic<std::uint64_t> generation_{0}; // before the groups that bump it

public:
    Published<inputs::Sizes> sizes{generation_};
    Published<inputs::ColourCorrection> colour{generation_};
    Published<inputs::ZoomPan> zoom{generation_};
    Published<inputs::Background> background{generation_};
    Published<inputs::Composition> composition{generation_};
    Published<inputs::CustomFilters> custom_filters{generation_};
    Published<inputs::SubjectGrade> subject{generation_};
    Published<inputs::Finishing> finishing{generation_};
    Published<inputs::Outputs> outputs{generation_};
    Published<inputs::Modes> modes{generation_};
    Published<inputs::EffectSwitches> filters{generation_};
    Published<inputs::EyeColour> eye_colour{generation_};
    Published<inputs::FaceBlur> face_blur{generation_};
    Published<inputs::MeshEdges> mesh_edges{generation_};
    Published<inputs::SubjectEdges> subject_edges{generation_};
    Published<inputs::Logo> logo{generation_};
    Published<inputs::Overlay> overlay{generation_};
    Published<inputs::CustomGif> custom_gif{generation_};
    Published<inputs::Sprites> sprites{generation_};
    Published<inputs::VideoLayer> video{generation_};
    Published<inputs::SceneObject> scene_object{generation_};
    Published<inputs::FaceMask> face_mask{generation_};
    Published<tracking::TrackingResult> tracking{generation_};

    std::uint64_t generation() const { return generation_.load(); }
    // Brings `taken` up to date; nothing is reloaded while no group changed.
    void take(TickInputs& taken) const;
};

} // namespace lumivane::render
