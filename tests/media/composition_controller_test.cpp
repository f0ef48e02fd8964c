#include "common/command_ids.h"
#include "media/composition_controller.h"
#include "panel/control_panel.h"
#include "panel/widgets.h"

#include <gtest/gtest.h>

using lumivane::common::FakeClock;
using lumivane::media::CompositionController;
using lumivane::media::CompositionView;
using lumivane::panel::Button;
using lumivane::render::FreezeMode;
using lumivane::render::RenderState;
namespace ids = lumivane::commands;

namespace {

// The header's two buttons over a controller whose view paints them.
struct Header {
    Button freeze{QStringLiteral("FREEZE")};
    Button flow{QStringLiteral("FREEZE FLOW")};
    RenderState render;
    lumivane::render::FreezeState& state = render.freeze;
    FakeClock clock{1.0};
    CompositionController composition{render, clock};
    lumivane::common::CommandRegistry commands;

    Header() {
        freeze.set_colors(QStringLiteral("#285885"), QStringLiteral("#153A62"));
        flow.set_colors(QStringLiteral("#285885"), QStringLiteral("#153A62"));
        CompositionView view;
        view.show_freeze = [this](bool on) { lumivane::panel::show_freeze_look(&freeze, on); };
        view.show_flow = [this](bool on) { lumivane::panel::show_flow_look(&flow, on); };
        composition.set_view(std::move(view));
        composition.add_commands(commands);
    }
    void press_freeze() { commands.run(ids::toggle_freeze); }
    void press_flow() { commands.run(ids::toggle_flow); }
    bool frozen_look() const {
        return freeze.caption() == "FROZEN" && freeze.look().text == "#00FF00" &&
               freeze.font().pixelSize() == 12;
    }
    bool freeze_off_look() const {
        return freeze.caption() == "FREEZE" && freeze.look().text == "white" &&
               freeze.font().pixelSize() == 11;
    }
    bool flow_on() const { return flow.look().fill == "#00754A" && flow.look().text == "#FFFF00"; }
    bool flow_off() const {
        return flow.look().fill == "#285885" && flow.look().hover == "#153A62" &&
               flow.look().text == "white";
    }
};

TEST(HeaderFreezeButtons, LooksFollowThePresses) {
    Header h;
    h.press_freeze();
    EXPECT_EQ(h.state.current_mode.load(), FreezeMode::PreppingHard);
    EXPECT_TRUE(h.frozen_look());
    EXPECT_TRUE(h.flow_off());

    h.state.current_mode = FreezeMode::HardFreeze; // the render loop captured it
    h.press_flow();                                // flow from a hard freeze
    EXPECT_EQ(h.state.current_mode.load(), FreezeMode::PreppingFlow);
    EXPECT_TRUE(h.flow_on());
    EXPECT_TRUE(h.freeze_off_look());

    h.press_flow(); // a second press before the capture changes nothing
    EXPECT_EQ(h.state.current_mode.load(), FreezeMode::PreppingFlow);
    EXPECT_TRUE(h.flow_on());

    h.state.current_mode = FreezeMode::FadingIn;
    h.press_flow(); // back to live through the fade
    EXPECT_EQ(h.state.current_mode.load(), FreezeMode::FadingOut);
    EXPECT_EQ(h.state.fade_start_time.load(), 1.0);
    EXPECT_TRUE(h.flow_off());
    EXPECT_TRUE(h.freeze_off_look());

    h.press_flow(); // ignored while fading out
    EXPECT_EQ(h.state.current_mode.load(), FreezeMode::FadingOut);
    EXPECT_TRUE(h.flow_off());

    h.press_freeze(); // FREEZE during the fade captures a new still
    EXPECT_EQ(h.state.current_mode.load(), FreezeMode::PreppingHard);
    EXPECT_TRUE(h.frozen_look());
    h.state.current_mode = FreezeMode::HardFreeze;
    h.press_freeze(); // FREEZE again: live at once
    EXPECT_EQ(h.state.current_mode.load(), FreezeMode::Live);
    EXPECT_TRUE(h.freeze_off_look());
}

TEST(HeaderFreezeButtons, FreezeDuringFlowTurnsFlowOff) {
    Header h;
    h.press_flow();
    ASSERT_TRUE(h.flow_on());
    h.state.current_mode = FreezeMode::FadingIn;
    h.press_freeze();
    EXPECT_EQ(h.state.current_mode.load(), FreezeMode::PreppingHard);
    EXPECT_TRUE(h.frozen_look());
    EXPECT_TRUE(h.flow_off());
    // Without a panel the state still changes.
    h.state.current_mode = FreezeMode::Live;
    CompositionController bare(h.render, h.clock);
    EXPECT_EQ(bare.toggle_freeze(), FreezeMode::Live);
    EXPECT_EQ(h.state.current_mode.load(), FreezeMode::PreppingHard);
}

// Snap starts the countdown and holds its picture; a second press releases
// the picture but leaves a running countdown alone. Hold warns once per switch
// on while no snapshot is held.
TEST(SnapAndHold, StateAndButtonsFollowThePresses) {
    RenderState render;
    FakeClock clock(50.0);
    CompositionController composition(render, clock);
    std::vector<std::string> shown;
    CompositionView view;
    view.show_snap = [&](bool on) { shown.push_back(on ? "Snapped" : "Snap"); };
    view.show_hold = [&](bool on) { shown.push_back(on ? "Holding" : "Hold"); };
    view.notice_no_background = [&] { shown.push_back("notice"); };
    composition.set_view(std::move(view));
    lumivane::common::CommandRegistry commands;
    composition.add_commands(commands);

    commands.run(ids::trigger_snapshot);
    EXPECT_TRUE(render.is_snapped.load());
    EXPECT_TRUE(render.snapshot_mode.load());
    EXPECT_EQ(render.snapshot_start_time.load(), 50.0);

    clock.advance(2.0); // pressed again during the countdown
    commands.run(ids::trigger_snapshot);
    EXPECT_FALSE(render.is_snapped.load());
    EXPECT_TRUE(render.snapshot_mode.load()); // the countdown still runs
    EXPECT_EQ(render.snapshot_start_time.load(), 50.0);

    commands.run(ids::toggle_hold); // on, nothing to show: the notice
    EXPECT_TRUE(render.inputs.composition.load()->hold_background);
    commands.run(ids::toggle_hold);
    EXPECT_FALSE(render.inputs.composition.load()->hold_background);

    render.snapshot_mode = false; // the render thread took the picture
    render.backimage.store(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(7)));
    render.is_snapped = true;
    commands.run(ids::toggle_hold); // on, with a picture: no notice
    EXPECT_TRUE(render.inputs.composition.load()->hold_background);
    commands.run(ids::trigger_snapshot); // releases the picture
    EXPECT_FALSE(render.backimage.load());
    EXPECT_FALSE(render.snapshot_mode.load());
    EXPECT_EQ(shown, (std::vector<std::string>{"Snapped", "Snap", "Holding", "notice", "Hold",
                                               "Holding", "Snap"}));
}

} // namespace
