#pragma once
// The application object of both programs and its handling of unexpected errors. An error that
// leaves an event handler is caught at the handler's edge (RunGuarded.h) and handed here; notify
// catches only what slips past a handler without a guard. The error is written to an error report
// file in the product folder, mailed in the background when "Callbook5Support.ini" names a report
// mailbox, and shown in a dialog that offers Send, Show, Continue, Restart and Close.

#include <QApplication>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace cb5 {

class TErrorReportMailer;
class TdlgUnexpectedError;

class TApplication : public QApplication {
public:
    // Starts a program detached from this one; false when it could not be started.
    using TLauncher = std::function<bool(const QString& AProgram, const QStringList& AArguments)>;

    // AProgramName names the report file: "<AProgramName>-error-report.txt".
    TApplication(int& argc, char** argv, const QString& AProgramName);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Writes the report, mails it when a mailbox is configured and asks the user; Close and
    // Restart end the event loops.
    void HandleException(const std::string& AMessage);
    // Full path of the error report file.
    std::string ErrorReportPath() const;
    // How many errors reached the event dispatch: each one left a handler that has no guard.
    int DispatchCatches() const { return FDispatchCatches; }
    // Restart starts the program anew through this (QProcess::startDetached unless replaced).
    void SetLauncher(TLauncher ALauncher) { FLauncher = std::move(ALauncher); }

private:
    // "<time stamp>; <program>; <text>"
    std::string Stamped(const std::string& AText) const;
    // Adds one time-stamped line to the report file; empty when written, else why not.
    std::string AppendReportLine(const std::string& AText);
    // Adds a stamped line from any thread, to a report file named on the window's thread.
    std::string WriteReportLine(const std::string& AFolder, const std::string& AFile,
                                const std::string& ALine);
    void SendReport(TdlgUnexpectedError* ABox, const std::string& AReport);
    void Restart();

    QString FProgramName;
    bool FReporting = false;
    int FDispatchCatches = 0;
    TLauncher FLauncher;
    std::mutex FReportLock;
    std::unique_ptr<TErrorReportMailer> FMailer;
};

} // namespace cb5
