// Sendvault: carries a copy of the Callbook 5 database to the support staff.

#include "Application.h"
#include "FormMain.h"

int main(int argc, char** argv) {
    cb5::TApplication app(argc, argv, "Sendvault");
    QApplication::setApplicationName("Sendvault");
    QApplication::setApplicationDisplayName("Callbook 5 Database Upload");
    TfrmMain frmMain;
    frmMain.setObjectName("frmMain");
    frmMain.show();
    return app.exec();
}
