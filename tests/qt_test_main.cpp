// Test main for code that needs a QApplication. The platform comes from
// QT_QPA_PLATFORM (offscreen unless the test needs a display).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
