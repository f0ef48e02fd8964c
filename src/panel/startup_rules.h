#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

// Pure rules of the panel's start: output choice, window geometry, adapter name.
namespace lumivane::panel {

// The output chosen at start from the stored output mode: "Virtual Cam" when
// absent or not a text, and for the retired "Live Window" value; other text
// is kept.
std::string initial_broadcast_mode(const nlohmann::ordered_json& saved_settings);

struct WindowGeometry {
    int width = 440;  // logical units
    int height = 850; // logical units
    int x = 30;       // screen pixels
    int y = 30;
    bool restored = false; // false: the fallback
};
inline constexpr int kMinWidth = 440, kMinHeight = 820, kMaxWidth = 740, kMaxHeight = 900;

// The stored window geometry ("WxH+X+Y", screen pixels) to the start geometry: the
// width divided by the scale and clamped to 440..650, the height always 850,
// the position copied. Anything unreadable gives the fallback 440x850+30+30.
WindowGeometry restore_geometry(const std::string& text, double scale);
// The same from the settings dictionary (absent or not text: the fallback,
// the latter with one console line).
WindowGeometry restore_geometry(const nlohmann::ordered_json& saved_settings, double scale);

// True for a provider name that runs on a graphics adapter.
bool is_gpu_provider(const std::string& provider);

// The adapter's short name from the lines of an adapter-name query, or
// nullopt when no line names a known maker.
std::optional<std::string> adapter_from_listing(const std::string& listing);

// Text of the status bar's adapter label: "CPU mode" without a GPU session;
// for a GPU session the adapter's name, "CPU mode" when the query lists none
// of the known makers and "GPU mode" when the query fails (nullopt).
std::string gpu_adapter_name(const std::optional<std::string>& provider,
                             const std::function<std::optional<std::string>()>& query);

} // namespace lumivane::panel
