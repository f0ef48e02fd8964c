// Profile load on a shown panel: what the user sees change, and the notice.
#include "settings_fixture.h"
#include "shell/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivane;
using lumivane::test::SettingsFixture;
using settings::Json;

namespace {

std::filesystem::path shots_dir() {
    return test::artifact_dir("settings");
}

// Events are handled first so that pending layout and paint work is done before the picture is
// taken. No check depends on the image.
void save_shot(QWidget* w, const std::string& name) {
    QApplication::processEvents();
    w->grab().save(QString::fromStdString((shots_dir() / name).string()));
}

// Counts only visible top-level windows that are direct children of the owner. A notice that has
// been closed drops out even if its object still exists.
std::vector<QWidget*> notices(QWidget& owner) {
    std::vector<QWidget*> out;
    for (QWidget* w : owner.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->isWindow() && w->isVisible() && w->windowTitle() == "Camera Mismatch")
            out.push_back(w);
    return out;
}

// The base constructor has built the panel and its rows before this one shows the window.
struct ShownPanel : SettingsFixture {
    ShownPanel() {
        // Static, because the theme belongs to the application and outlasts a single test; later
        // panels in the same process find it in place.
        static bool themed = false;
        if (!themed)
            shell::apply_theme(*qApp); // the program's look, for the screenshots
        themed = true;
        window.resize(440, 820);
        window.move(300, 60);
        window.show();
        timers.advance(1000); // the start-up shield goes
        QTest::qWaitForWindowExposed(&window);
    }
    // The answer has to be set before the load starts, since the fixture's dialog callback returns
    // it straight away. The result is what was printed until the load finished.
    std::string load(const std::filesystem::path& p) {
        dialog_answer = p.string();
        testing::internal::CaptureStdout();
        load_profile();
        return testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST(SettingsProfileScreens, LoadChangesThePanelAndPrintsSuccess) {
    ShownPanel f;
    save_shot(&f.window, "profile-before.png");

    const auto p = f.dir.path() / "stream-night.qnsets";
    std::ofstream(p) << R"({"CamName": "HD Webcam", "Gamma": 2.4, "Body Bright": 2.5,
                           "Blur Amount": 35, "Performance_Mode": 0, "Broadcast_Mode": "Spout"})";
    const std::string out = f.load(p);
    // Compared in full, so a report about any key of the profile would fail the test.
    EXPECT_EQ(out, "SUCCESS: Loaded settings from " + p.string() + "\n");
    save_shot(&f.window, "profile-after.png");

    EXPECT_TRUE(notices(f.window).empty());
    EXPECT_EQ(f.panel->broadcast_switch->get(), 1);
    EXPECT_FALSE(f.panel->live_window_switch->isEnabled());
    EXPECT_EQ(f.panel->perf_switch->get(), 0);
    // Blur Amount sets both of its rows, at indexes 2 and 4. The profile has no value for the rows
    // at 3 and 5, which show 10 and 1.0.
    EXPECT_EQ(f.slider_values(), (std::vector<double>{2.4, 2.5, 35, 10, 35, 1.0}));
    // The value labels beside the sliders show the loaded values.
    std::vector<QString> texts;
    // The search goes through all levels below the tab. The float row shows two decimals, the
    // integer row none.
    for (QLabel* l : f.panel->tab_cam->findChildren<QLabel*>())
        texts.push_back(l->text());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "2.40"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "35"), texts.end());
}

TEST(SettingsProfileScreens, AnotherCameraRaisesANonBlockingNoticePerLoad) {
    ShownPanel f;
    // The profile names "USB Capture" while the fixture's host reports "HD Webcam", and this
    // difference is what raises the notice.
    const auto p = f.dir.path() / "other-camera.qnsets";
    std::ofstream(p) << R"({"CamName": "USB Capture", "Gamma": 0.8})";
    const std::string out = f.load(p);
    EXPECT_NE(out.find("SUCCESS: Loaded settings from "), std::string::npos);
    EXPECT_EQ(f.all_sliders.value(0), 0.8); // applied all the same

    auto shown = notices(f.window);
    // Stops the test before shown[0] is used on an empty list.
    ASSERT_EQ(shown.size(), 1u);
    QWidget* notice = shown[0];
    QTest::qWaitForWindowExposed(notice);
    EXPECT_EQ(notice->size(), QSize(500, 200));
    EXPECT_TRUE(notice->windowFlags() & Qt::WindowStaysOnTopHint);
    // The notice must not block the panel, which is also why a second load can run while it is
    // open.
    EXPECT_EQ(notice->windowModality(), Qt::NonModal);
    auto* label = notice->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(),
              "Camera in this .qnsets file does not match the current selected camera. You will "
              "have to readjust your max/min boundaries and Color/Subject/Background slider "
              "values. The Live View may look very odd until you do.");
    auto buttons = notice->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "OK");
    save_shot(notice, "camera-mismatch-notice.png");
    // The whole screen: the notice above the panel, both usable.
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString((shots_dir() / "camera-mismatch-screen.png").string()));

    // The same profile again: a second notice; the first stays open.
    f.load(p);
    EXPECT_EQ(notices(f.window).size(), 2u);
    // This button belongs to the first notice, so the click closes that one and the second
    // remains. The events are handled before counting so that the close has taken effect.
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(notices(f.window).size(), 1u);
}
