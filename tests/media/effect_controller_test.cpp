#include "common/command_ids.h"
#include "media/effect_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::media {
namespace {

TEST(EffectSwitches, ToggleFlipsOneKeyAndResyncsOnlyTheBlurBoxes) {
    render::RenderInputs inputs;
    EffectController c(inputs);
    std::vector<std::string> shown;
    EffectView v;
    v.show_switch = [&](std::string_view key, bool on) {
        shown.push_back(std::string(key) + (on ? " on" : " off"));
    };
    c.set_view(std::move(v));

    EXPECT_TRUE(c.toggle_filter("Blur"));
    EXPECT_TRUE(inputs.filters.load()->on("Blur"));
    EXPECT_FALSE(inputs.filters.load()->on("Blur Subj"));
    EXPECT_TRUE(c.toggle_filter("Blur Subj"));
    EXPECT_FALSE(c.toggle_filter("Blur"));
    EXPECT_TRUE(c.toggle_filter("VHS")); // one box: no re-sync
    EXPECT_EQ(shown, (std::vector<std::string>{"Blur on", "Blur Subj on", "Blur off"}));

    // A key missing from the switches is added as on by its first switch.
    const auto before = inputs.filters.load()->items.size();
    EXPECT_TRUE(c.toggle_filter("Sparkle"));
    const auto f = inputs.filters.load();
    EXPECT_EQ(f->items.size(), before + 1);
    EXPECT_EQ(f->items.back(), (std::pair<std::string, bool>{"Sparkle", true}));
}

TEST(EffectSwitches, MirrorRoundTripChangesNothingElse) {
    render::RenderInputs inputs;
    inputs.logo.update([](auto& l) { l.logo_pos = {100, 50}; });
    inputs.background.update([](auto& b) { b.bg_pan = {7, -3}; });
    EffectController c(inputs);
    common::CommandRegistry commands;
    c.add_commands(commands);
    const auto fin0 = *inputs.finishing.load();
    ASSERT_TRUE(commands.run(commands::toggle_mirror));
    EXPECT_TRUE(inputs.finishing.load()->is_mirrored);
    EXPECT_FALSE(c.toggle_mirror());
    const auto fin1 = *inputs.finishing.load();
    EXPECT_EQ(fin1.is_mirrored, fin0.is_mirrored);
    EXPECT_EQ(inputs.logo.load()->logo_pos, cv::Point2d(100, 50));
    EXPECT_EQ(inputs.background.load()->bg_pan, cv::Point(7, -3));
}

} // namespace
} // namespace lumivane::media
