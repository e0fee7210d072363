// Fetchvault: fetches the repaired Callbook 5 database by its repair code and installs it.

#include "Application.h"
#include "FormMain.h"

int main(int argc, char** argv) {
    cb5::TApplication app(argc, argv, "Fetchvault");
    QApplication::setApplicationName("Fetchvault");
    QApplication::setApplicationDisplayName("Callbook 5 Database Download");
    TfrmMain frmMain;
    // Dialogs and message boxes carry the window's icon; the desktop entry is named after the program.
    QApplication::setWindowIcon(frmMain.windowIcon());
    QGuiApplication::setDesktopFileName("fetchvault");
    frmMain.show();
    return app.exec();
}
