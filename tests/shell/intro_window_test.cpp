/*
 * Checks that the intro text loader turns a missing or unreadable file into a displayable message,
 * and that the window's callback runs only for a ticked box confirmed with OK.
 */
#include "shell/intro_window.h"

#include "test_support.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <fstream>

using namespace lumivane::shell;

TEST(IntroWindow, TextFileCases) {
    lumivane::test::TempDir dir;
    const auto file = dir.path() / "Intro_Read_Me_Beta101.txt";
    EXPECT_EQ(intro_text(file), "Intro file 'Intro_Read_Me_Beta101.txt' is missing...");
    { std::ofstream(file, std::ios::binary) << "Caf\xC3\xA9 ok\xFF\xFE end\n"; }
    // C3 A9 decodes to one accented letter and stays; FF and FE can never occur in UTF-8 and are
    // dropped, with no replacement character left behind.
    EXPECT_EQ(intro_text(file), QString::fromUtf8("Caf\xC3\xA9 ok end\n"));
    std::filesystem::remove(file);
    std::filesystem::create_directory(file); // exists but cannot be read as a file
    EXPECT_TRUE(intro_text(file).startsWith("Error reading Intro file: "));
}

TEST(IntroWindow, OkStoresTheChoiceOnlyWhenTicked) {
    lumivane::test::TempDir dir;
    int hides = 0;
    {
        auto* w = new IntroWindow(nullptr, dir.path() / "none.txt", QPixmap(), [&] { ++hides; });
        w->ok_button()->click();
        EXPECT_EQ(hides, 0);
    }
    {
        auto* w = new IntroWindow(nullptr, dir.path() / "none.txt", QPixmap(), [&] { ++hides; });
        w->hide_box()->setChecked(true);
        w->close(); // title bar: nothing stored
        EXPECT_EQ(hides, 0);
    }
    // The counter is shared by all three windows, so 1 here means the first two added nothing.
    auto* w = new IntroWindow(nullptr, dir.path() / "none.txt", QPixmap(), [&] { ++hides; });
    EXPECT_TRUE(w->text_box()->isReadOnly());
    w->hide_box()->setChecked(true);
    w->ok_button()->click();
    EXPECT_EQ(hides, 1);
}
