// The test main: the real application object, offscreen, then GoogleTest.

#include "Application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    cb5::TApplication app(argc, argv, "Fetchvault");
    QApplication::setApplicationName("Fetchvault");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
