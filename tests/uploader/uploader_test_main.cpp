/*
 * Hands the command line to the shared runner for window tests.
 */
#include "QtTestMain.h"

int main(int argc, char** argv) {
    return cb5test::RunWindowTests(argc, argv, "Sendvault");
}
