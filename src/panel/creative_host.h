#pragma once

#include "common/effect_switches.h"
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the creative tab writes and reads: the zoom, the per-frame effect
// amounts, the posterize tables, the edge and mesh settings. The main window
// implements it over the render inputs; tests use a recording fake.
namespace lumivane::panel {

using PosterizeTable = std::array<std::uint8_t, 256>;
using Bgr = std::array<int, 3>;

// The numbers and flags the tab's controls set, one store each.
enum class CreativeValue {
    SoftZoom,
    VhsDamage,
    PixelBg,
    PixelSubj,
    PixelAll,
    BlurBg,
    GapWidth,
    EdgeAlpha,
    EdgeBwAlpha,
    EdgeSigma,
    EdgeSmooth,
    EdgeMin,
    EdgeMax,
    EdgeThick,
    EdgeBw,
    EdgeInvert,
    MeshFrozen,
    MeshFull,
    MeshAlpha,
    MeshEdgeMin,
    MeshEdgeMax,
};

// How the tab shows values a profile load set (the edge sliders are no
// registered sliders: the load reaches them here).
struct CreativeView {
    std::function<void(CreativeValue, double)> show_value;
    std::function<void(const std::string& hex)> show_edge_colour;
};

class CreativeHost {
public:
    virtual ~CreativeHost() = default;

    // The effect switches (`filters`): flip one (an unlisted one counts as
    // off), set one, or read one.
    virtual bool toggle_filter(common::Effect effect) = 0;
    virtual void set_filter(common::Effect effect, bool on) = 0;
    virtual bool filter_on(common::Effect effect) const = 0;

    virtual void set_value(CreativeValue id, double v) = 0;
    // The value the program holds now (the start values the tab shows).
    virtual double value(CreativeValue id) const = 0;
    // A new table is published whole in place of the old one.
    virtual void set_posterize(bool subject, const PosterizeTable& table) = 0;
    virtual void set_edge_method(const std::string& method) = 0;
    virtual void set_edge_colour(const std::string& hex, const Bgr& bgr) = 0;
    virtual void set_mesh_colour(const Bgr& bgr) = 0;

    // The modal colour dialog: the chosen colour as (R, G, B), or nothing
    // when it was cancelled.
    virtual std::optional<std::array<int, 3>> choose_colour(const std::string& title,
                                                            const std::string& start_hex) = 0;

    virtual void set_view(CreativeView view) = 0;
};

} // namespace lumivane::panel
