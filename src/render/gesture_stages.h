#pragma once

#include "effects/pointer_arrow.h"
#include "effects/sprite_composite.h"
#include "tracking/tracking_types.h"

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The tracking half of a tick: this tick's copy of the hands, the held keys,
// the finger pan, the hand placement of logo, overlay and GIF, and the
// gesture effects it dispatches.
namespace lumivane::render {

struct RenderContext;

using PointPairs = std::vector<std::pair<cv::Point, cv::Point>>;

// The drawings the dispatch calls, each in place on `final`.
class GestureEffects {
public:
    virtual ~GestureEffects() = default;
    virtual void draw_chicken(cv::Mat& frame, const tracking::Palm& palm, double p) = 0;
    virtual void draw_custom_gif(cv::Mat& frame, int cx, int cy) = 0;
    virtual void draw_lightning_network(cv::Mat& frame, const PointPairs& pairs) = 0;
    virtual void draw_finger_arrow(cv::Mat& frame, const std::vector<tracking::Pointer>& p) = 0;
    virtual void draw_flame(cv::Mat& frame, int x, int y) = 0;
    virtual void draw_finger_star(cv::Mat& frame, int x, int y) = 0;
};

// The program's drawings, reading the sprites, the mirror switch, the arrow
// requests and the live tracking lists through `ctx`.
std::unique_ptr<GestureEffects> builtin_gesture_effects(RenderContext& ctx);

// Render-thread state of the tracking stages.
struct GestureState {
    // This tick's lists, made by the tracking stage.
    std::vector<tracking::Pointer> pointers; // without those inside the face box
    std::vector<tracking::Fingers> all_fingers;
    std::vector<tracking::Palm> flat_palms;

    bool p_pressed = false;
    double chicken_start = 0.0;              // 0: no drop running
    std::shared_ptr<GestureEffects> effects; // built on first use

    // The built-in drawings' own state.
    effects::PointerArrow arrow;
    effects::SpriteCache gif_cache;
};

// The pointers strictly inside the face box removed, order kept. An empty
// box (no area) removes nothing.
std::vector<tracking::Pointer> outside_face_box(const std::vector<tracking::Pointer>& raw,
                                                const std::optional<tracking::FaceBox>& box);

// One frame of the finger pan: the first pointer (none: no pointer this
// frame) as a joystick about the frame centre.
struct PanState {
    cv::Point pan;
    bool is_panning = false;
};
PanState finger_pan(PanState s, bool pan_mode, std::optional<cv::Point> finger, cv::Size frame);

// A layer's placement as the hand sets it; w = 0 (or below for the logo) means
// no size yet.
struct LayerPlacement {
    int w = 0, h = 0;
    cv::Point pos;
    bool operator==(const LayerPlacement&) const = default;
};
enum class HandLayer { Overlay, Logo, CustomGif };
// One frame's step toward the size the pinch wants and the fingertip: a snap
// when unsized, a glide otherwise. `aspect` is the overlay's width / height,
// or the logo's or GIF's height / width.
LayerPlacement place_by_hand(HandLayer layer, LayerPlacement current,
                             const tracking::Pointer& finger, double aspect, cv::Size frame);

} // namespace lumivane::render
