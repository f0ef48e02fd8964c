// Test main for code that needs a QApplication. The platform comes from
// QT_QPA_PLATFORM (offscreen unless the test needs a display).
#include <QApplication>
#include <gtest/gtest.h>

#include <optional>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases needs no display (CTest lists them outside the test's environment).
    std::optional<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests))
        app.emplace(argc, argv);
    return RUN_ALL_TESTS();
}
