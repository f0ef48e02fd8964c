// Where a save went, said in the window: QuickSave's notice and the Exit
// dialog name the file the saves write, the quicksave file or a loaded profile.
#include "settings/settings_file.h"
#include "shell/exit_dialog.h"
#include "shell/lumivane.h"
#include "test_support.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivane;
using Json = nlohmann::ordered_json;

namespace {

// Boots just far enough to show the main window, with its settings file inside a temporary folder.
// dir is declared before lv and so is destroyed after it, which keeps the folder in place while
// the window shuts down.
struct Window {
    Window() {
        lv.appdata_path = dir.path();
        lv.settings_file = dir.path() / settings::quicksave_file_name;
        lv.saved_settings = Json{{"Hide_Intro_Popup", true}};
        lv.run_step(shell::Lumivane::BootStep::Splash);
        lv.run_step(shell::Lumivane::BootStep::ControlPanel);
        lv.show();
    }
    // Returns null once the label is gone, so callers look it up afresh instead of keeping a
    // pointer across saves or waits.
    QLabel* notice() const {
        return lv.findChild<QLabel*>(QStringLiteral("save_notice"), Qt::FindDirectChildrenOnly);
    }
    test::TempDir dir;
    shell::Lumivane lv;
};

} // namespace

TEST(SaveNotice, QuickSaveNamesTheFileItWroteForAWhile) {
    Window w;
    ASSERT_TRUE(w.lv.commands.run("save_settings"));
    ASSERT_TRUE(w.notice());
    EXPECT_TRUE(w.notice()->isVisible());
    EXPECT_EQ(w.notice()->text().toStdString(), "Saved to quicksave-settings.json");

    // After a profile load the saves go into the profile.
    w.lv.settings_file = w.dir.path() / "studio.qnsets";
    ASSERT_TRUE(w.lv.commands.run("save_settings"));
    ASSERT_TRUE(w.notice());
    EXPECT_EQ(w.notice()->text().toStdString(), "Saved to studio.qnsets");
    EXPECT_TRUE(std::filesystem::exists(w.lv.settings_file));

    // Waits at most 50 * 100 ms, about 5 seconds, and stops as soon as the label is gone. qWait
    // keeps the event loop running meanwhile, which timers need.
    for (int i = 0; i < 50 && w.notice(); ++i)
        QTest::qWait(100);
    EXPECT_FALSE(w.notice()) << "the notice goes after a few seconds";
}

TEST(SaveNotice, TheExitDialogNamesTheFileItsSavesWrite) {
    // The third argument decides whether the label exists: true here, false in the second dialog,
    // with the same file name given to both.
    shell::ExitDialog dialog(
        nullptr, false, true, [](const std::string&) {}, QStringLiteral("studio.qnsets"));
    ASSERT_TRUE(dialog.save_target_label());
    EXPECT_EQ(dialog.save_target_label()->text().toStdString(), "Saves go to studio.qnsets");
    shell::ExitDialog only_exit(
        nullptr, false, false, [](const std::string&) {}, QStringLiteral("studio.qnsets"));
    EXPECT_FALSE(only_exit.save_target_label()) << "nothing is saved: no file to name";
}
