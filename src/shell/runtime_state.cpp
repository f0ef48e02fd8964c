#include "shell/runtime_state.h"

#include "common/console.h"
#include "platform/image_decoder.h"
#include "render/render_state.h"
#include "settings/controls.h"

#include <algorithm>
#include <cmath>

namespace lumivane::shell {

const std::vector<std::string>& filters_off_at_start() {
    static const std::vector<std::string> keys = {
        "Star",      "Flame",   "Zap2F",     "Zap2H",        "Chicken", "Mesh",        "Cubic",
        "Eye color", "Pointer", "Face Blur", "Edge Subject", "Palette", "Palette Subj"};
    return keys;
}

std::vector<std::pair<std::string, bool>>
filters_from_settings(const nlohmann::ordered_json& saved_settings) {
    std::vector<std::pair<std::string, bool>> map;
    const nlohmann::ordered_json* saved = nullptr;
    if (saved_settings.is_object()) {
        auto it = saved_settings.find(settings::key_of(settings::Control::Filters));
        if (it != saved_settings.end()) {
            if (it->is_object())
                saved = &*it;
            else if (!it->is_null())
                common::console_line(std::string("Settings: \"") + it.key() +
                                     "\" is not an object; using the default switches");
        }
    }
    if (saved) {
        for (const auto& [key, value] : saved->items()) {
            bool on = false;
            if (value.is_boolean())
                on = value.get<bool>();
            else if (value.is_number())
                on = value.get<double>() != 0.0;
            else
                common::console_line("Settings: \"" +
                                     std::string(settings::key_of(settings::Control::Filters)) +
                                     "\" value \"" + key + "\" is not true or false; using false");
            map.emplace_back(key, on);
        }
    }
    for (const auto& key : render::FilterSwitches::default_names()) {
        auto it =
            std::find_if(map.begin(), map.end(), [&](const auto& kv) { return kv.first == key; });
        if (it == map.end())
            map.emplace_back(key, false);
    }
    for (auto& [key, on] : map)
        if (std::find(filters_off_at_start().begin(), filters_off_at_start().end(), key) !=
            filters_off_at_start().end())
            on = false;
    return map;
}

ImageList load_sprite_frames(const std::string& path) {
    ImageList frames;
    try {
        platform::decode_frames_bgra_into(path, frames);
    } catch (...) {
        // A missing or broken sprite only means nothing to draw.
    }
    for (auto& f : frames)
        make_dark_pixels_transparent(f, 20);
    return frames;
}

} // namespace lumivane::shell
