// The window's keys and buttons reach the media layers.
#include "common/command_ids.h"
#include "shell/lumivane.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivane::shell;
namespace ids = lumivane::commands;

TEST(MediaWiring, WindowKeysPlaceTheLayersButNotWhileTyping) {
    Lumivane lv;
    for (std::string_view id :
         {ids::load_background, ids::toggle_bg_interactive, ids::load_logo, ids::toggle_logo_adjust,
          ids::load_overlay_image, ids::toggle_overlay_adjust, ids::toggle_soft_pan})
        EXPECT_TRUE(lv.commands.has(id)) << id;
    lv.run_step(Lumivane::BootStep::Shortcuts);
    lv.inputs.sizes.publish({{1280, 720}, {1280, 720}});
    lv.inputs.logo.update([](auto& l) {
        l.custom_logo_active = true;
        l.logo_aspect_ratio = 0.5;
    });
    auto* entry = new QLineEdit(&lv);
    lv.show();
    lv.commands.run(ids::toggle_logo_adjust);
    lv.setFocus();
    auto press = [&](Qt::Key k) { QTest::keyClick(lv.focusWidget() ? lv.focusWidget() : &lv, k); };
    press(Qt::Key_Right);
    press(Qt::Key_Equal);
    auto logo = lv.inputs.logo.load();
    EXPECT_EQ(logo->logo_pos, cv::Point2d(648, 360));
    EXPECT_EQ(logo->logo_current_w, 204);
    EXPECT_EQ(logo->logo_current_h, 102);

    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_Left);
    QTest::keyClick(entry, Qt::Key_Minus);
    QTest::keyClick(entry, Qt::Key_Return);
    logo = lv.inputs.logo.load();
    EXPECT_EQ(logo->logo_pos, cv::Point2d(648, 360)) << "the text input keeps its keys";
    EXPECT_EQ(logo->logo_current_w, 204);
    EXPECT_TRUE(lv.inputs.modes.load()->logo_adjust_mode) << "Return stayed in the input";
    EXPECT_EQ(entry->text(), "-");
}
