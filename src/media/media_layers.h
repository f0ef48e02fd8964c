#pragma once

#include "common/commands.h"
#include "common/off_main.h"
#include "effects/layer_size.h"
#include "media/adjust_controller.h"
#include "render/render_inputs.h"

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::media {

// The logo file (control LogoPath); the layer itself is render::inputs::Logo.
struct LogoState {
    std::string custom_logo_path;
};

// The overlay file (control OverlayPath); the layer itself is render::inputs::Overlay.
struct OverlayState {
    std::string custom_overlay_path;
};

// The background file (control BgPath) and its decoded picture (BGR) before it is
// prepared at the working size; the rest is render::inputs::Background.
struct BackgroundState {
    std::string custom_bg_path;
    cv::Mat custom_bg_image;
};

// Makes every pixel whose blue, green and red are all below `threshold`
// transparent; others keep their alpha. In place, 8-bit BGRA.
void make_dark_pixels_transparent(cv::Mat& bgra, int threshold);

// Logo height after the logo restore. `frames_loaded` tells whether the logo
// file existed and yielded frames; `file_exists` whether the path named a file.
double resolve_logo_height(double saved_h, double logo_w, double aspect, bool file_exists,
                           bool frames_loaded);

// How the background picture is laid out at the working size.
struct BackgroundPlacement {
    bool flip_h = false;
    int additive_bright = 0;
    cv::Point2d scale{1.0, 1.0};
    cv::Point2d pan{0.0, 0.0};
};

// The prepared background: the picture stretched to `size` (bilinear), then
// mirrored, then offset in brightness (saturating at 0 and 255, so a negative
// offset never brightens), then scaled about the frame centre and shifted by
// the pan, black where it no longer covers the frame. 8-bit BGR.
cv::Mat prepare_background(const cv::Mat& image, cv::Size size, const BackgroundPlacement& p);

using effects::clamp_overlay_size;

// The logo's size after a resize step: the width grows by 2 * ds within
// 40..w-10; the height follows the aspect ratio (height / width) and stays
// within h-10, the width then following it.
cv::Size resize_logo(double current_w, int ds, cv::Size frame, double logo_aspect_ratio);

// A file picked for a layer.
struct OpenFileRequest {
    std::string title;
    std::string filter_name;           // "Image files"
    std::vector<std::string> patterns; // "*.png", ...
};
// The platform's open-file dialog; nullopt when cancelled.
using OpenFileDialog = std::function<std::optional<std::string>(const OpenFileRequest&)>;

enum class Layer { Background, Logo, Overlay };
enum class LayerStatus { NotLoaded, Loaded, ErrorLoading };

// How the background tab shows the layers. Every hook shows a state without
// running any command; any may be empty (no panel, or the widget not built).
struct MediaLayersView {
    OpenFileDialog ask_open_path;
    std::function<void(Layer, LayerStatus)> show_status;
    // The layer's apply or ON box.
    std::function<void(Layer, bool on)> show_apply;
    std::function<void(bool on)> show_bg_flip;
    // The "Brightness" slider and its read-out.
    std::function<void(int value)> show_bg_additive_bright;
    std::function<void(double value)> show_overlay_alpha;
    // A placement mode's button: on, or ended.
    std::function<void(Layer, bool on)> show_adjust;
    // The creative tab's PAN button.
    std::function<void(bool on)> show_soft_pan;
    // The quicksave with its default arguments.
    std::function<void()> save_settings;
};

// The logo, overlay and background layers: their files, the pictures decoded
// from them, the loaders that publish the layers to the render inputs, and the
// keyboard placement of the layers. Main thread only; the decodes and the
// background rebuilds run on workers, and their results are published on the
// main thread when they arrive.
class MediaLayersController {
public:
    explicit MediaLayersController(render::RenderInputs& inputs) : inputs_(inputs) {}

    void set_view(MediaLayersView view) { view_ = std::move(view); }
    const MediaLayersView& view() const { return view_; }

    LogoState logo;
    OverlayState overlay;
    BackgroundState background;

    // Decodes a logo file into the layer's frames (near-black made
    // transparent), or an overlay picture; a file that fails leaves none,
    // with one console line. The decode runs on a worker: the layer takes the
    // result on the main thread, then `then()` runs and the tab shows the
    // layers (show_layers). A newer load of the layer
    // replaces one still decoding (neither it nor its `then` follows).
    void process_logo_file_async(const std::string& path, std::function<void()> then = {});
    void process_overlay_file_async(const std::string& path, std::function<void()> then = {});
    // Rebuilds the prepared background from custom_bg_image with the current
    // placement and working size; nothing while no picture is decoded. One
    // asked for while another runs follows it, with the values of then.
    void _update_processed_bg();
    // Decodes a background file (keeping the placement) and rebuilds; a
    // failure leaves no picture, with one console line. `then(decoded)`
    // follows on the main thread.
    void _load_image_from_path(const std::string& path,
                               std::function<void(bool decoded)> then = {});

    // Restores of the saved layers during construction; the files are
    // decoded off the main thread.
    void restore_logo();
    void restore_overlay();
    // A background that cannot be restored starts as none, silently.
    void restore_background();

    // A decode or rebuild has not yet published its result.
    bool busy() const;

    // The tab's load buttons: a file dialog, then the layer. A file that
    // cannot be decoded (unreadable, or over the decoder's limits) prints its
    // error line, shows "Error loading" and leaves the layer, its picture and
    // its saved path as they were. A cancelled dialog changes nothing.
    void load_background();
    void load_logo();
    void load_overlay_image();

    // --- placement modes and keys -------------------------------------------
    void toggle_bg_interactive();
    void toggle_logo_adjust();
    void toggle_overlay_adjust();
    void toggle_soft_pan();
    // Return: ends the background, logo, overlay and soft-pan modes that are on.
    void exit_adjust_modes();
    // Moves every layer whose mode is on; dx is reversed while the output is
    // mirrored, so a layer moves the way the arrow points on the output.
    void nudge_items(int dx, int dy);
    void resize_items(int ds, bool stretch_horiz);
    // Moves the soft-zoom centre within the frame (never reversed).
    void nudge_pan(int dx, int dy);

    // The operations the adjust keys reach.
    AdjustOps adjust_ops();
    // load_background ... toggle_soft_pan, by their ids.
    void add_commands(common::CommandRegistry& registry);

    // Brings the tab's status boxes and boxes in line with the layers (after
    // a profile load).
    void show_layers();

private:
    static std::optional<render::ImageList> decode_logo(const std::string& path);
    static std::shared_ptr<const cv::Mat> decode_overlay(const std::string& path);
    static cv::Mat decode_background(const std::string& path);
    // A decoded logo's frames and an overlay picture into the inputs (none: a failed decode).
    void take_logo_frames(std::optional<render::ImageList> frames);
    void take_overlay_image(std::shared_ptr<const cv::Mat> img);
    cv::Size work_size() const { return inputs_.sizes.load()->work; }
    BackgroundPlacement placement() const;
    // A picture decoded and prepared off the main thread, or the error text.
    struct DecodedBackground {
        cv::Mat image;
        std::shared_ptr<const cv::Mat> prepared;
        std::string error;
    };
    // Runs the decode of `path`, prepared with `p`, then `done` on the main thread.
    void decode_background_async(const std::string& path, const BackgroundPlacement& p,
                                 std::function<void(DecodedBackground)> done);
    // Takes a decoded picture as the one in use (any rebuild of the old one is dropped).
    void take_background(DecodedBackground d);
    void drop_background();
    void start_rebuild();
    void take_logo(const std::string& path, std::optional<render::ImageList> frames);
    void take_overlay(const std::string& path, std::shared_ptr<const cv::Mat> img);

    render::RenderInputs& inputs_;
    MediaLayersView view_;
    // Last members: their answers use the ones above and never run after them.
    common::OffMain bg_decode_{"background load"};
    common::OffMain bg_rebuild_{"background rebuild"};
    bool rebuild_again_ = false;
    common::OffMain logo_decode_{"logo load"};
    common::OffMain overlay_decode_{"overlay load"};
};

} // namespace lumivane::media
