// The viewport's right-click menu: one at a time, its size entries, a click
// outside closes it, a right click changes nothing.
#include "viewport/viewport_menu.h"
#include "viewport/viewport_presets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace lumivane;

namespace {

QPushButton* entry(QWidget* menu, const char* text) {
    for (auto* b : menu->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8(text))
            return b;
    return nullptr;
}

} // namespace

TEST(ViewportMenu, OneAtATimeItsEntriesAndHowItCloses) {
    QWidget owner;
    std::atomic<int> request{viewport::kNoRequest};
    QPointer<QWidget> open;
    QWidget* menu = viewport::spawn_viewport_menu(&owner, request, open);
    ASSERT_TRUE(menu);
    EXPECT_EQ(viewport::spawn_viewport_menu(&owner, request, open), menu) << "one at a time";

    // A right click, inside or outside, leaves it open and asks for nothing.
    QTest::mouseClick(menu, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseClick(menu, Qt::RightButton, {}, QPoint(-40, -40));
    QApplication::processEvents();
    ASSERT_TRUE(open);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(request.load(), viewport::kNoRequest);

    // A left click outside closes it without a request.
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(-40, -40));
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(open);
    EXPECT_EQ(request.load(), viewport::kNoRequest);

    // Each entry leaves its request and closes the menu; the next opens anew.
    for (const auto& e : viewport::kMenuEntries) {
        SCOPED_TRACE(e.text);
        QWidget* m = viewport::spawn_viewport_menu(&owner, request, open);
        QPushButton* b = entry(m, e.text);
        ASSERT_TRUE(b);
        b->click();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(request.exchange(viewport::kNoRequest), e.request);
        EXPECT_FALSE(open);
    }
}
