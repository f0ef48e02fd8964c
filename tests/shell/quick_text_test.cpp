// Windows the main window opens: the header's "Quick Text" window (geometry, one window
// at a time, typing, presets and their save, Clear and Exit) and the Hold notice.
#include "common/command_ids.h"
#include "panel/widgets.h"
#include "settings/settings_file.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivane;
using lumivane::test::TempDir;
using Json = nlohmann::ordered_json;

namespace {

struct Window {
    explicit Window(Json stored = Json::object()) {
        lv.appdata_path = dir.path();
        lv.settings_file = dir.path() / settings::quicksave_file_name;
        lv.saved_settings = std::move(stored);
        testing::internal::CaptureStdout();
        lv.run_step(shell::Lumivane::BootStep::Splash);
        lv.run_step(shell::Lumivane::BootStep::ControlPanel);
        testing::internal::GetCapturedStdout();
        lv.show();
        QApplication::processEvents();
    }
    ~Window() {
        if (lv.qt_window)
            delete lv.qt_window.data();
    }
    panel::QuickTextWindow* open() {
        QTest::mouseClick(lv.panel->btn_brb, Qt::LeftButton);
        return lv.qt_window;
    }
    std::shared_ptr<const render::inputs::Finishing> fin() const {
        return lv.inputs.finishing.load();
    }
    TempDir dir;
    shell::Lumivane lv;
};

bool shown_scheme(const panel::Button* b) {
    return b->look().fill == "#943B00" && b->look().text == "#FFFF00" &&
           b->look().hover == "#A15818";
}
bool hidden_scheme(const panel::Button* b) {
    return b->look().fill == "#4A5029" && b->look().text == "#DCE4EE" &&
           b->look().hover == "#1E2B38";
}

TEST(QuickTextWindow, OpensOnceUnderTheHeaderAndTypesOntoTheOutput) {
    Window w(Json::parse(R"({"QT_Preset_1": "Stored one"})"));
    w.lv.inputs.finishing.update([](auto& f) { f.brb_text_size = 40.0; });
    panel::QuickTextWindow* q = w.open();
    ASSERT_TRUE(q);
    EXPECT_EQ(q->windowTitle(), "Quick Text");
    EXPECT_TRUE(q->windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect main = w.lv.frameGeometry();
    const int header = w.lv.panel->header_frame->height();
    EXPECT_EQ(q->size(), QSize(main.width() + 10, 355));
    EXPECT_EQ(q->pos(), QPoint(main.x(), main.y() + header + 60));
    EXPECT_EQ(q->preset_entries[0]->text(), "Be right back...");
    EXPECT_EQ(q->preset_entries[1]->text(), "Stored one");
    EXPECT_EQ(q->size_slider->get(), 40.0);

    // A second press only focuses the open window; its entries keep their text.
    q->preset_entries[2]->setText("kept");
    EXPECT_EQ(w.open(), q);
    EXPECT_EQ(q->preset_entries[2]->text(), "kept");
    EXPECT_EQ(w.lv.findChildren<panel::QuickTextWindow*>().size(), 1);

    QTest::keyClicks(q->qt_entry, "Hi");
    EXPECT_TRUE(w.fin()->brb_active);
    EXPECT_EQ(w.fin()->brb_display_text, "Hi");
    EXPECT_TRUE(shown_scheme(w.lv.panel->btn_brb));
    // Return empties the entry and leaves the text on screen...
    QTest::keyClick(q->qt_entry, Qt::Key_Return);
    EXPECT_EQ(q->qt_entry->text(), "");
    EXPECT_TRUE(w.fin()->brb_active);
    EXPECT_EQ(w.fin()->brb_display_text, "Hi");
    // ...until another key is released in the empty entry.
    QTest::keyClick(q->qt_entry, Qt::Key_Shift);
    EXPECT_FALSE(w.fin()->brb_active);
    EXPECT_EQ(w.fin()->brb_display_text, "Hi");
    EXPECT_TRUE(hidden_scheme(w.lv.panel->btn_brb));

    // Exit hides the text and closes the window; the next press builds a new one.
    QTest::keyClicks(q->qt_entry, "x");
    ASSERT_TRUE(w.fin()->brb_active);
    QTest::mouseClick(q->btn_exit, Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w.lv.qt_window);
    EXPECT_FALSE(w.fin()->brb_active);
    EXPECT_TRUE(hidden_scheme(w.lv.panel->btn_brb));
    panel::QuickTextWindow* again = w.open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->qt_entry->text(), "");
}

TEST(QuickTextWindow, PresetsSelectClearAndTheSave) {
    Window w;
    panel::QuickTextWindow* q = w.open();
    ASSERT_TRUE(q);
    // Editing a preset stores it at once and shows nothing.
    q->preset_entries[3]->setFocus();
    QTest::keyClicks(q->preset_entries[3], "Muted");
    EXPECT_FALSE(w.fin()->brb_active);
    QTest::mouseClick(q->select_buttons[3], Qt::LeftButton);
    EXPECT_TRUE(w.fin()->brb_active);
    EXPECT_EQ(w.fin()->brb_display_text, "Muted");
    QTest::mouseClick(q->btn_clear, Qt::LeftButton);
    EXPECT_FALSE(w.fin()->brb_active);
    EXPECT_TRUE(hidden_scheme(w.lv.panel->btn_brb));

    // The colour chooser's choice reaches the output and the swatch.
    w.lv.choose_text_colour = [](const std::array<int, 3>&, std::array<int, 3>& chosen) {
        chosen = {10, 20, 200};
        return true;
    };
    QTest::mouseClick(q->btn_color, Qt::LeftButton);
    EXPECT_EQ(w.fin()->brb_text_color_bgr, (std::array<int, 3>{10, 20, 200}));
    EXPECT_EQ(q->btn_color->look().fill, "#c8140a");
    EXPECT_EQ(w.lv.panel->interact.btn_brb_color->look().fill, "#c8140a") << "R, G, B order";
    // So does the size slider's.
    q->size_slider->apply_user_value(37.0);
    EXPECT_EQ(w.fin()->brb_text_size, 37.0);

    // The quicksave writes the presets; a new window reads them back.
    ASSERT_TRUE(w.lv.save_settings(false));
    const Json doc = settings::load_settings(w.lv.settings_file, false);
    EXPECT_EQ(doc["QT_Preset_3"], "Muted");
    EXPECT_EQ(doc["QT_Preset_0"], "Be right back...");
    EXPECT_EQ(doc["BRB_Text_Color"], Json::array({10, 20, 200}));
    EXPECT_EQ(doc["BRB_Text_Size"], 37.0);
    Window next(doc);
    panel::QuickTextWindow* q2 = next.open();
    ASSERT_TRUE(q2);
    EXPECT_EQ(q2->preset_entries[3]->text(), "Muted");
}

// Hold with no snapshot shows the notice once per switch on; Hold stays on.
TEST(HoldNotice, ShownWhenHoldHasNoSnapshot) {
    Window w;
    auto notices = [&] {
        return w.lv.findChildren<QDialog*>(QStringLiteral("hold_notice")).size();
    };
    ASSERT_TRUE(w.lv.commands.run(commands::toggle_hold));
    EXPECT_TRUE(w.lv.inputs.composition.load()->hold_background);
    ASSERT_EQ(notices(), 1);
    QDialog* d = w.lv.findChild<QDialog*>(QStringLiteral("hold_notice"));
    EXPECT_EQ(d->windowTitle(), "Notice");
    EXPECT_EQ(d->size(), QSize(300, 130));
    EXPECT_TRUE(d->isModal());
    d->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(w.lv.commands.run(commands::toggle_hold)); // off: no notice
    EXPECT_EQ(notices(), 0);
}

} // namespace
