/*
 * Follows a key press to its effect. A key code and its text give a Shortcut, the Shortcut gives a
 * command id, and the registry runs that command, which changes the render state or calls an
 * adjust operation. The first two tests check plain functions, the next two send synthetic Qt keys
 * to small windows, and the last two build the real main window. The pin flag in the render state
 * is shared by several checks, so a test that expects it raised clears it with exchange before
 * checking that it stays down.
 */
#include "common/command_ids.h"
#include "common/commands.h"
#include "media/adjust_controller.h"
#include "shell/lumivane.h"
#include "shell/shortcuts.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace lumivane::shell;
using lumivane::media::SpaceAction;
using lumivane::media::spacebar_action;

// The text decides letter case, not the key code: Key_P with "p" pins the arrow and with "P" gives
// nothing, while "r" and "R" both reset the video. A mapping on the key code alone would fail the
// "P" and "C" rows.
TEST(Shortcuts, KeyTable) {
    using S = Shortcut;
    struct Case {
        int key;
        const char* text;
        std::optional<S> s;
    } cases[] = {
        {Qt::Key_Up, "", S::Up},          {Qt::Key_Left, "", S::Left},
        {Qt::Key_Equal, "=", S::Grow},    {Qt::Key_Plus, "+", S::Grow},
        {Qt::Key_Minus, "-", S::Shrink},  {Qt::Key_Comma, ",", S::Narrow},
        {Qt::Key_Period, ".", S::Widen},  {Qt::Key_R, "r", S::ResetVideo},
        {Qt::Key_R, "R", S::ResetVideo},  {Qt::Key_Return, "\r", S::EndAdjust},
        {Qt::Key_P, "p", S::PinArrow},    {Qt::Key_P, "P", std::nullopt},
        {Qt::Key_C, "c", S::ClearArrows}, {Qt::Key_C, "C", std::nullopt},
        {Qt::Key_Space, " ", S::Space},   {Qt::Key_X, "x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortcut_for(c.key, c.text), c.s) << c.text << " " << c.key;
}

// The first true argument wins. Going down the rows, the winner of the row before is cleared:
// (false, true, true) still ends the background placement although the overlay flag is set, and
// pinning is what remains when all three are false.
TEST(Shortcuts, SpacebarDecisionOrder) {
    EXPECT_EQ(spacebar_action(true, true, true), SpaceAction::EndHandGrab);
    EXPECT_EQ(spacebar_action(false, true, true), SpaceAction::EndBackgroundPlacement);
    EXPECT_EQ(spacebar_action(false, false, true), SpaceAction::EndOverlayPlacement);
    EXPECT_EQ(spacebar_action(false, false, false), SpaceAction::PinArrow);
}

TEST(Shortcuts, ActInTheMainWindowButNotWhileTyping) {
    QWidget main;
    auto* layout = new QVBoxLayout(&main);
    auto* button = new QPushButton("b", &main);
    auto* entry = new QLineEdit(&main);
    layout->addWidget(button);
    layout->addWidget(entry);
    std::vector<std::string> log;
    lumivane::render::RenderState state;
    // Changes one field of the zoom input in place, so the same arrow key can be tried with soft
    // pan off and on against one state.
    auto set_pan = [&](bool on) {
        state.inputs.zoom.update([&](auto& z) { z.soft_pan_active = on; });
    };
    lumivane::media::AdjustOps h;
    // The operations just write down their arguments, so one vector comparison at the end checks
    // values, call order and the absence of extra calls.
    h.nudge_items = [&](int dx, int dy) {
        log.push_back("nudge " + std::to_string(dx) + "," + std::to_string(dy));
    };
    h.nudge_pan = [&](int dx, int dy) {
        log.push_back("pan " + std::to_string(dx) + "," + std::to_string(dy));
    };
    h.resize_items = [&](int d, bool s) {
        log.push_back("resize " + std::to_string(d) + (s ? " h" : ""));
    };
    lumivane::media::AdjustController adjust(state);
    adjust.set_ops(h);
    lumivane::common::CommandRegistry commands;
    adjust.add_commands(commands);
    KeyShortcuts keys(&main, commands);
    main.show();
    // Keys go to the focused widget, as the window system delivers them.
    auto press = [&](Qt::Key k) { QTest::keyClick(main.focusWidget(), k); };
    button->setFocus();
    press(Qt::Key_P);
    // exchange reads and clears the flag in one step. That puts "pin" at its place in the log and
    // leaves the flag down for the later check that typing "p" raises nothing.
    if (state.trigger_arrow_pin.exchange(false))
        log.push_back("pin");
    press(Qt::Key_Period);
    press(Qt::Key_Up);
    // Up now has another meaning: without soft pan it moves items by -8, with it the pan moves by
    // -15.
    set_pan(true);
    button->setFocus(); // the arrow moved the focus on
    press(Qt::Key_Up);
    entry->setFocus();
    // p, c and the period are shortcuts too. If the window took them while the entry has the
    // focus, the text would be shorter, and the period would add a second resize to the log.
    QTest::keyClicks(entry, "pc.");
    EXPECT_EQ(entry->text(), "pc.");
    EXPECT_FALSE(state.trigger_arrow_pin.load()) << "typing keeps its keys";
    EXPECT_EQ(log, (std::vector<std::string>{"pin", "resize 8 h", "nudge 0,-8", "pan 0,-15"}));

    // A second top-level window does not trigger the main window's keys.
    QWidget other;
    auto* other_button = new QPushButton("o", &other);
    other.show();
    other_button->setFocus();
    // The shortcuts were built for main, so P in this window must neither raise the flag nor
    // lengthen the log beyond its four entries.
    QTest::keyClick(other_button, Qt::Key_P);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_FALSE(state.trigger_arrow_pin.load());
}

// Space is the window's: after a click on a button (which keeps the focus),
// Space pins the arrow and does not press the button again.
TEST(Shortcuts, AFocusedButtonDoesNotTakeTheShortcutKeys) {
    QWidget main;
    auto* layout = new QVBoxLayout(&main);
    auto* freeze = new QPushButton("FREEZE", &main);
    auto* entry = new QLineEdit(&main);
    layout->addWidget(freeze);
    layout->addWidget(entry);
    int clicks = 0;
    QObject::connect(freeze, &QPushButton::clicked, [&] { ++clicks; });
    lumivane::render::RenderState state;
    lumivane::media::AdjustController adjust(state);
    lumivane::common::CommandRegistry commands;
    adjust.add_commands(commands);
    KeyShortcuts keys(&main, commands);
    main.show();
    QTest::mouseClick(freeze, Qt::LeftButton);
    // Proves that the counter is connected. Without it, a count that stays at 1 or 0 later would
    // say nothing about the keys.
    ASSERT_EQ(clicks, 1);
    // Set explicitly, so the key check does not depend on whether the click moved the focus.
    freeze->setFocus();
    QTest::keyClick(freeze, Qt::Key_Space);
    EXPECT_EQ(clicks, 1) << "the button was pressed again by Space";
    EXPECT_TRUE(state.trigger_arrow_pin.exchange(false)) << "Space pins the arrow";
    QTest::keyClick(freeze, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    // An entry keeps its typing, spaces included.
    entry->setFocus();
    QTest::keyClicks(entry, "a b");
    EXPECT_EQ(entry->text(), "a b");
    EXPECT_FALSE(state.trigger_arrow_pin.load());
}

// The main window registers a command for every key and every id the panel runs.
TEST(Shortcuts, EveryKeyAndButtonHasAMainWindowCommand) {
    // No boot step is run, so the commands must already be registered once the window is
    // constructed.
    Lumivane lv;
    // Walks the enumerators by number up to Space. One added after Space would be skipped, so the
    // bound has to move with the enum.
    for (int i = 0; i <= static_cast<int>(Shortcut::Space); ++i) {
        const std::string_view id = command_for(static_cast<Shortcut>(i));
        EXPECT_FALSE(id.empty()) << i;
        EXPECT_TRUE(lv.commands.has(id)) << id;
    }
    namespace ids = lumivane::commands;
    for (std::string_view id :
         {ids::save_settings, ids::save_as_settings, ids::load_settings_file,
          ids::reset_camera_defaults, ids::open_cam_settings, ids::toggle_freeze, ids::toggle_flow,
          ids::open_quick_text_window, ids::show_intro_popup, ids::setup_diagnostic_logger,
          ids::log_boot_telemetry})
        EXPECT_TRUE(lv.commands.has(id)) << id;

    // The pin key raises the flag the render thread consumes.
    lv.commands.run(command_for(Shortcut::PinArrow));
    EXPECT_TRUE(lv.render_state.trigger_arrow_pin.load());
}

// A header button of the built panel reaches its controller through the main
// window's commands, and the controller's view paints the button.
TEST(Shortcuts, HeaderFreezeButtonRunsTheCompositionController) {
    Lumivane lv;
    testing::internal::CaptureStdout();
    lv.run_step(Lumivane::BootStep::Splash);
    lv.run_step(Lumivane::BootStep::ControlPanel);
    // The capture ends before the first assertion, because gtest prints failures to standard
    // output and they would be swallowed with the boot messages.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(lv.panel && lv.panel->btn_freeze);
    QTest::mouseClick(lv.panel->btn_freeze, Qt::LeftButton);
    EXPECT_EQ(lv.render_state.freeze.current_mode.load(),
              lumivane::render::FreezeMode::PreppingHard);
    EXPECT_EQ(lv.panel->btn_freeze->caption(), "FROZEN");
    QTest::mouseClick(lv.panel->btn_flow, Qt::LeftButton); // flow while prepping: no change
    EXPECT_EQ(lv.render_state.freeze.current_mode.load(),
              lumivane::render::FreezeMode::PreppingHard);
}
