/*
 * Builds the application on the offscreen platform, which must be chosen before the application
 * object exists, then runs the suite's tests.
 */
#include "QtTestMain.h"

#include "Application.h"

#include <gtest/gtest.h>

namespace cb5test {

int RunWindowTests(int argc, char** argv, const QString& programName) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    cb5::TApplication app(argc, argv, programName);
    QApplication::setApplicationName(programName);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace cb5test
