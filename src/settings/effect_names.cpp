/*
 * Translates between effects and their written names through one constant table. Going from effect
 * to name indexes the table by the enum value; going from name to effect searches it row by row.
 * Lists from a file pass through the search to become switches, and switches pass through the
 * index to become a list again, with unknown names carried along both ways.
 */
#include "settings/effect_names.h"

#include <array>

namespace lumivane::settings {

namespace {

using common::Effect;

struct Named {
    Effect effect;
    std::string_view name;
};

// By enumerator; the static_asserts below keep the rows in step with the enum.
constexpr std::array<Named, common::effect_count> table{{
    {Effect::Palette, "Palette"},
    {Effect::PaletteSubj, "Palette Subj"},
    {Effect::Blur, "Blur"},
    {Effect::BlurSubj, "Blur Subj"},
    {Effect::Pixel, "Pixel"},
    {Effect::PixelSubj, "Pixel Subj"},
    {Effect::Fullpix, "Fullpix"},
    {Effect::Vhs, "VHS"},
    {Effect::Mesh, "Mesh"},
    {Effect::Star, "Star"},
    {Effect::Flame, "Flame"},
    {Effect::Zap2F, "Zap2F"},
    {Effect::Zap2H, "Zap2H"},
    {Effect::Chicken, "Chicken"},
    {Effect::Logo, "Logo"},
    {Effect::Cubic, "Cubic"},
    {Effect::LiveHist, "Live Hist"},
    {Effect::EyeColor, "Eye color"},
    {Effect::Pointer, "Pointer"},
    {Effect::FaceBlur, "Face Blur"},
    {Effect::EdgeSubject, "Edge Subject"},
    {Effect::ReverseOrder, "Reverse Order"},
}};

// effect_name indexes the table without searching, so row i must hold the effect whose index is i.
// The check for an empty name catches a row left out, which std::array would fill with an empty
// view.
constexpr bool rows_in_enum_order() {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (common::index_of(table[i].effect) != i || table[i].name.empty())
            return false;
    return true;
}
static_assert(rows_in_enum_order(), "one row per effect, in the enum's order");
// Pins ReverseOrder as the last effect: one added after it, with the count raised, stops the build
// here.
static_assert(common::index_of(Effect::ReverseOrder) + 1 == common::effect_count);

} // namespace

std::string_view effect_name(Effect e) {
    return table[common::index_of(e)].name;
}

// The match is exact, including case and spaces: "VHS" is found, "vhs" is not.
std::optional<Effect> effect_named(std::string_view name) {
    for (const auto& row : table)
        if (row.name == name)
            return row.effect;
    return std::nullopt;
}

const std::vector<std::string>& default_effect_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        // Takes the leading rows, so the enum's order decides which effects are defaults.
        for (std::size_t i = 0; i < common::default_effect_count; ++i)
            v.emplace_back(table[i].name);
        return v;
    }();
    return names;
}

common::EffectSwitches effects_from_items(const EffectItems& items) {
    // Starts from no switches at all, so an effect missing from the items isn't filled in from the
    // defaults.
    auto s = common::EffectSwitches::empty();
    for (const auto& [name, on] : items) {
        if (auto e = effect_named(name))
            s.set(*e, on);
        else
            s.set_unknown(name, on);
    }
    return s;
}

EffectItems effect_items(const common::EffectSwitches& switches) {
    EffectItems items;
    items.reserve(switches.entries().size());
    for (const auto& entry : switches.entries()) {
        // A known entry holds just the effect, so its state is asked of the switches; an unknown
        // one carries its own name and state.
        if (const auto* e = std::get_if<Effect>(&entry))
            items.emplace_back(std::string(effect_name(*e)), switches.on(*e));
        else {
            const auto& u = std::get<common::EffectSwitches::Unknown>(entry);
            items.emplace_back(u.name, u.on);
        }
    }
    return items;
}

} // namespace lumivane::settings
