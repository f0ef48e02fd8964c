/*
 * Checks the splash screen in two parts. The geometry function is tested with plain numbers, then
 * a parentless SplashFrame is built from logo bytes to check decoding, the text shown in place of
 * a bad logo, and console scrolling.
 */
#include "shell/splash.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace lumivane::shell;

// The size is 440x600 logical pixels, centred, with the height capped at the screen height less
// 40. For 1366x600 that gives 560, x = (1366-440)/2 = 463 and y = (600-560)/2 = 20.
TEST(SplashGeometry, CentredAndCappedByScreen) {
    struct Case {
        int dw, dh;
        double scale;
        SplashGeometry g;
    } cases[] = {
        {1920, 1080, 1.0, {440, 600, 740, 240}},
        {1366, 600, 1.0, {440, 560, 463, 20}},
        {2880, 1620, 1.5, {440, 600, 740, 240}}, // 150 %: same logical layout
        {1024, 640, 1.0, {440, 600, 292, 20}},
    };
    for (const auto& c : cases) {
        auto g = splash_geometry(c.dw, c.dh, c.scale);
        EXPECT_EQ(g.width, c.g.width);
        EXPECT_EQ(g.height, c.g.height) << c.dw << "x" << c.dh;
        EXPECT_EQ(g.x, c.g.x) << c.dw << "x" << c.dh;
        EXPECT_EQ(g.y, c.g.y) << c.dw << "x" << c.dh;
    }
}

TEST(Splash, LogoDecodesAndFits) {
    SplashFrame splash(nullptr, QByteArray(logo_base64()));
    ASSERT_TRUE(splash.has_logo());
    EXPECT_LE(splash.logo_img.height(), 200);
    EXPECT_LE(splash.logo_img.width(), 330);
    EXPECT_FALSE(splash.logo_img_small.isNull());
    EXPECT_LE(splash.logo_img_small.width(), 258);
    EXPECT_LE(splash.logo_img_small.height(), 161);
}

TEST(Splash, UndecodableLogoShowsFallbackText) {
    testing::internal::CaptureStdout();
    SplashFrame splash(nullptr, QByteArray("not-a-png"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(splash.has_logo());
    EXPECT_TRUE(splash.logo_img_small.isNull());
    // rfind with position 0 tests for a prefix, so the reason after it may vary.
    EXPECT_EQ(out.rfind("Logo load failed: ", 0), 0u);
    bool found = false;
    for (auto* l : splash.findChildren<QLabel*>())
        found |= l->text() == "Lumivane - LOADING...";
    EXPECT_TRUE(found);
}

TEST(Splash, ConsoleKeepsItsLastLineInView) {
    SplashFrame splash(nullptr, QByteArray(logo_base64()));
    splash.show();
    // Enough lines to overflow the view; with few lines value and maximum would both be 0 and the
    // check would prove nothing.
    for (int i = 0; i < 500; ++i)
        splash.append_console(QString("> line %1").arg(i));
    auto* bar = splash.console()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(splash.console()->toPlainText().endsWith("> line 499\n"));
}
