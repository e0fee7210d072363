#include "QtTestMain.h"

#include "Application.h"

#include <gtest/gtest.h>

namespace cb5test {

int RunWindowTests(int argc, char** argv, const QString& programName) {
    // Offscreen unless a run asks for a real display (tools/screenshots.sh, under Xvfb).
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("CB5_TEST_QPA", "offscreen").toUtf8());
    cb5::TApplication app(argc, argv, programName);
    QApplication::setApplicationName(programName);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace cb5test
