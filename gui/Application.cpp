#include "Application.h"

#include "CommonMethods.h"
#include "FileIO.h"
#include "MessageBoxes.h"
#include "SysUtils.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>

#include <exception>

namespace cb5 {

TApplication::TApplication(int& argc, char** argv, const QString& AProgramName)
    : QApplication(argc, argv), FProgramName(AProgramName) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        HandleException(e.what());
    } catch (...) {
        HandleException("Unknown exception");
    }
    return false;
}

std::string TApplication::ErrorReportPath() const {
    return IncludeTrailingPathDelimiter(GetProductFolder()) + FProgramName.toStdString() +
           "-error-report.txt";
}

void TApplication::HandleException(const std::string& AMessage) {
    const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz");
    try {
        ForceDirectories(GetProductFolder());
        AppendToFile(ErrorReportPath(),
                     stamp.toStdString() + "; " + FProgramName.toStdString() + "; " + AMessage + "\r\n");
    } catch (...) {
        // A report that cannot be written must not hide the error from the user.
    }

    // An error raised while the dialog below is open is written to the report but not asked again.
    if (FReporting)
        return;
    FReporting = true;
    QMessageBox box(QMessageBox::Critical, FProgramName, QString::fromUtf8(AMessage.c_str()));
    box.setObjectName("dlgUnexpectedError");
    // The message may quote a server's reply: shown as written, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText("An unexpected error occurred. The details have been saved in the error report.");
    box.addButton(QMessageBox::Ignore)->setText("Continue");
    box.addButton(QMessageBox::Close);
    box.setDefaultButton(QMessageBox::Ignore);
    FitMessageBox(box);
    const int answer = box.exec();
    FReporting = false;
    if (answer == QMessageBox::Close)
        QCoreApplication::exit(1);
}

} // namespace cb5
