#pragma once
// The application object of both programs. An exception that leaves an event handler ends up here:
// it is written to an error report file in the product folder and shown in a dialog that offers to
// continue or to close the program. Nothing is sent anywhere.

#include <QApplication>
#include <QString>

#include <string>

namespace cb5 {

class TApplication : public QApplication {
public:
    // AProgramName names the report file: "<AProgramName>-error-report.txt".
    TApplication(int& argc, char** argv, const QString& AProgramName);

    bool notify(QObject* receiver, QEvent* event) override;

    // Writes the report and asks the user; Close ends the event loops.
    void HandleException(const std::string& AMessage);
    // Full path of the error report file.
    std::string ErrorReportPath() const;

private:
    QString FProgramName;
    bool FReporting = false;
};

} // namespace cb5
