#pragma once

#include "settings/settings_values.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::settings {

using Json = nlohmann::ordered_json;

// Everything an applied settings document sets outside the slider registry,
// read leniently: a value that cannot be used takes its default (one report
// naming the key), numbers are clamped to the range of their control.
struct ApplyPlan {
    bool mirror = false;
    // Only when the applied document names them; otherwise left as they are.
    std::optional<bool> performance_on;
    std::optional<OutputSwitches> output;
    // The effect switches in their stored order with every default name
    // completed; nullopt: the running switches stay.
    std::optional<std::vector<std::pair<std::string, bool>>> filters;
    bool hist_log = false;
    bool face_mask_cull = true;
    std::array<double, 3> face_mask_color{0.12, 0.4, 0.55}; // red, green, blue 0..1
    std::array<double, 3> obj_color{0.169, 0.522, 0.686};
    std::array<int, 3> brb_text_color_bgr{144, 255, 144};
    double brb_text_size = 24.0;
    std::array<std::string, 4> qt_presets{"Be right back...", "Hang on, fixing Audio",
                                          "I'm not getting your Audio", ""};
    std::array<int, 3> eye_color_bgr{255, 230, 100};
    std::string edge_color_hex = "#ADADAD"; // as stored, for the swatch
    std::array<int, 3> edge_color_bgr{173, 173, 173};
    // Edge Sigma, Edge Smooth, Edge Min, Edge Max, Edge Alpha.
    std::array<double, 5> edge_values{1.5, 0.5, 50.0, 150.0, 1.0};

    struct Background {
        std::string path;
        double pan_x = 0, pan_y = 0, scale_x = 1.0, scale_y = 1.0;
        bool flip_h = false;
        bool apply = false; // before the check that an image was loaded
    } background;
    struct Layer {
        std::string path;
        double x = 640, y = 360, w = 0, h = 0;
        bool apply = false;
    } logo{{}, 640, 360, 188, -1, false}, overlay;
    bool video_flip = false;
};

// Keys, defaults and control ranges of the edge-subject values.
struct EdgeValueRule {
    const char* key;
    double fallback, lo, hi;
    int decimals; // shown beside the slider
};
const std::array<EdgeValueRule, 5>& edge_value_rules();

// Reads the plan from the merged document (`saved_settings` after the merge)
// and, for the speed mode, the output mode, the effect switches and the edge
// values, from the applied document itself. `default_filters` are the effect
// names every switch map holds.
ApplyPlan make_apply_plan(const Json& merged, const Json& applied,
                          const std::vector<std::string>& default_filters,
                          const BadValueReport& report);

// The value a registered slider takes from the merged document: a number
// rounded to 2 decimals (halves to even). nullopt when the key is absent, or
// (with one report) when its value is no number.
std::optional<double> slider_value(const Json& merged, const std::string& key,
                                   const BadValueReport& report);

} // namespace lumivane::settings
