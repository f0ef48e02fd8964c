#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The effect switches (`filters`). Code names an effect by its enumerator, so
// a misspelt effect does not compile; the names the settings file uses live in
// one table at the settings boundary (settings/effect_names.h).
namespace lumivane::common {

// Every switch the program reads. The first `default_effect_count` are the
// switches a new file lists, in its order.
enum class Effect : std::uint8_t {
    Palette,
    PaletteSubj,
    Blur,
    BlurSubj,
    Pixel,
    PixelSubj,
    Fullpix,
    Vhs,
    Mesh,
    Star,
    Flame,
    Zap2F,
    Zap2H,
    Chicken,
    Logo,
    Cubic,
    LiveHist,
    EyeColor,
    Pointer,
    FaceBlur,
    EdgeSubject,
    // Read by the composition, listed only when a file holds it.
    ReverseOrder,
};
inline constexpr std::size_t effect_count = 22;
inline constexpr std::size_t default_effect_count = 21;

constexpr std::size_t index_of(Effect e) {
    return static_cast<std::size_t>(e);
}
constexpr Effect effect_at(std::size_t i) {
    return static_cast<Effect>(i);
}

// On/off per effect, read directly, plus the order the switches are listed in
// and any switch a file named that this program does not know (kept so a save
// writes it back). An effect that is not listed reads as off; set() lists it.
class EffectSwitches {
public:
    struct Unknown {
        std::string name;
        bool on = false;
        bool operator==(const Unknown&) const = default;
    };
    using Entry = std::variant<Effect, Unknown>;

    // The default switches, all off.
    EffectSwitches() {
        for (std::size_t i = 0; i < default_effect_count; ++i)
            list(effect_at(i));
    }
    // No switch listed.
    static EffectSwitches empty() {
        EffectSwitches s;
        s.clear();
        return s;
    }

    bool on(Effect e) const { return on_[index_of(e)]; }
    bool operator[](Effect e) const { return on(e); }
    bool listed(Effect e) const { return listed_[index_of(e)]; }
    void set(Effect e, bool value) {
        list(e);
        on_[index_of(e)] = value;
    }
    // Lists a switch by a name no effect has; a repeated name keeps its place.
    void set_unknown(std::string name, bool value) {
        for (auto& entry : entries_)
            if (auto* u = std::get_if<Unknown>(&entry); u && u->name == name) {
                u->on = value;
                return;
            }
        entries_.emplace_back(Unknown{std::move(name), value});
    }
    void clear() {
        entries_.clear();
        on_ = {};
        listed_ = {};
    }

    // The listed switches in their order.
    const std::vector<Entry>& entries() const { return entries_; }

    bool operator==(const EffectSwitches&) const = default;

private:
    void list(Effect e) {
        if (listed_[index_of(e)])
            return;
        listed_[index_of(e)] = true;
        entries_.emplace_back(e);
    }

    std::array<bool, effect_count> on_{};
    std::array<bool, effect_count> listed_{};
    std::vector<Entry> entries_;
};

} // namespace lumivane::common
