// The effect names of the settings file and the switches they become.
#include "settings/effect_names.h"

#include <gtest/gtest.h>

#include <set>

namespace lumivane::settings {
namespace {

using common::Effect;
using common::EffectSwitches;

TEST(EffectNames, EveryEffectHasItsOwnNameAndReadsBackFromIt) {
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < common::effect_count; ++i) {
        const Effect e = common::effect_at(i);
        EXPECT_TRUE(names.insert(effect_name(e)).second) << effect_name(e);
        EXPECT_EQ(effect_named(effect_name(e)), e) << effect_name(e);
    }
    // Names are matched exactly, as the file spells them.
    for (const char* other : {"blur", "Blur ", "", "Eye Color", "Sparkle"})
        EXPECT_EQ(effect_named(other), std::nullopt) << other;

    // A new file lists the defaults in this order; the extra switch is not one.
    const std::vector<std::string> defaults = {
        "Palette", "Palette Subj", "Blur",        "Blur Subj", "Pixel",     "Pixel Subj",
        "Fullpix", "VHS",          "Mesh",        "Star",      "Flame",     "Zap2F",
        "Zap2H",   "Chicken",      "Logo",        "Cubic",     "Live Hist", "Eye color",
        "Pointer", "Face Blur",    "Edge Subject"};
    EXPECT_EQ(default_effect_names(), defaults);
    EXPECT_EQ(effect_items(EffectSwitches{}).size(), defaults.size());
    EXPECT_EQ(effect_items(EffectSwitches{}).front(),
              (std::pair<std::string, bool>{"Palette", false}));
}

TEST(EffectNames, TheFileFormComesBackInItsOrderWithUnknownNamesInPlace) {
    const EffectItems items = {{"VHS", true},      {"Sparkle Trail", true}, {"Blur", false},
                               {"Mesh", true},     {"Old Glow", false},     {"Reverse Order", true},
                               {"Eye color", true}};
    EffectSwitches s = effects_from_items(items);
    EXPECT_EQ(effect_items(s), items);

    // Reads are by effect; an unlisted one is off.
    EXPECT_TRUE(s.on(Effect::Vhs));
    EXPECT_TRUE(s.on(Effect::Mesh));
    EXPECT_TRUE(s.on(Effect::ReverseOrder));
    EXPECT_FALSE(s.on(Effect::Blur));
    EXPECT_FALSE(s.listed(Effect::Cubic));
    EXPECT_FALSE(s.on(Effect::Cubic));

    // A change keeps every place; a newly listed effect goes last.
    s.set(Effect::Blur, true);
    s.set(Effect::Cubic, true);
    EffectItems changed = items;
    changed[2].second = true;
    changed.emplace_back("Cubic", true);
    EXPECT_EQ(effect_items(s), changed);
}

} // namespace
} // namespace lumivane::settings
