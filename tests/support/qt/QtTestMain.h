#pragma once
// The body of a window suite's main: the program's real application object, offscreen, then GoogleTest.

#include <QString>

namespace cb5test {

int RunWindowTests(int argc, char** argv, const QString& programName);

} // namespace cb5test
