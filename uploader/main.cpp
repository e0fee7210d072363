// Sendvault: carries a copy of the Callbook 5 database to the support staff.

#include "Application.h"
#include "FormMain.h"

int main(int argc, char** argv) {
    cb5::TApplication app(argc, argv, "Sendvault");
    QApplication::setApplicationName("Sendvault");
    // The application title "Callbook 5 Database Upload" is cb5::ApplicationTitle, the caption of
    // the reply box; as Qt's display name it would be appended to every window caption.
    TfrmMain frmMain;
    // Dialogs and message boxes carry the window's icon; the desktop entry is named after the program.
    QApplication::setWindowIcon(frmMain.windowIcon());
    QGuiApplication::setDesktopFileName("sendvault");
    frmMain.setObjectName("frmMain");
    frmMain.show();
    return app.exec();
}
