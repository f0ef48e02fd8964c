#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace lumivane::scene {

// The "Current Mask: " text of a mask path: from its first "roaming" (any
// letter case) on, in the path's own case, behind "../"; otherwise the whole
// path.
inline std::string mask_path_display(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto idx = lower.find("roaming");
    return idx == std::string::npos ? path : "../" + path.substr(idx);
}

} // namespace lumivane::scene
