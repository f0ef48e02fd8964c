#include "panel/effect_boxes.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace lumivane::panel {
namespace {

// The four blur boxes and one subject blur box: a box set from code runs no
// command, and a box that is gone is skipped.
TEST(EffectBoxes, EveryCopyFollowsWithoutRunningItsCommand) {
    EffectBoxes boxes;
    auto main = std::make_unique<CheckBox>(QStringLiteral("Blur Backgd"));
    auto bg = std::make_unique<CheckBox>(QStringLiteral("Background"));
    auto cam = std::make_unique<CheckBox>(QStringLiteral("Blur Background"));
    auto gone = std::make_unique<CheckBox>(QStringLiteral("Blur Background"));
    auto subj = std::make_unique<CheckBox>(QStringLiteral("Subject"));
    int commands = 0;
    for (CheckBox* b : {main.get(), bg.get(), cam.get(), gone.get(), subj.get()})
        QObject::connect(b, &CheckBox::toggled_by_user, [&](int) { ++commands; });
    for (CheckBox* b : {main.get(), bg.get(), cam.get(), gone.get()})
        boxes.add(Effect::Blur, b);
    boxes.add(Effect::BlurSubj, subj.get());
    gone.reset();

    QTest::mouseClick(main.get(), Qt::LeftButton); // the user's click: one command
    ASSERT_EQ(commands, 1);
    boxes.show(Effect::Blur, main->get() != 0);
    EXPECT_TRUE(bg->isChecked());
    EXPECT_TRUE(cam->isChecked());
    EXPECT_FALSE(subj->isChecked());
    boxes.show(Effect::Blur, false);
    EXPECT_FALSE(main->isChecked());
    EXPECT_FALSE(cam->isChecked());
    boxes.show(Effect::Pixel, true); // no boxes: nothing happens
    EXPECT_EQ(commands, 1);
}

} // namespace
} // namespace lumivane::panel
