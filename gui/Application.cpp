#include "Application.h"

#include "CommonMethods.h"
#include "ErrorReportMailer.h"
#include "FileIO.h"
#include "MessageBoxes.h"
#include "RunGuarded.h"
#include "SupportSettings.h"
#include "SysUtils.h"
#include "UnexpectedErrorDialog.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>

#include <cstdio>
#include <exception>
#include <optional>

namespace cb5 {

namespace {

std::string TimeStamp() {
    return QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz").toStdString();
}

QString Q(const std::string& s) {
    return QString::fromUtf8(s.c_str());
}

} // namespace

void ReportUnexpectedError(std::exception_ptr AError) noexcept {
    try {
        std::string message;
        try {
            std::rethrow_exception(AError);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "Unknown exception";
        }
        if (auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance())) {
            app->HandleException(message);
            return;
        }
        std::fprintf(stderr, "Unexpected error: %s\n", message.c_str());
    } catch (...) {
        // Nothing is left to tell it with; the handler's caller carries on.
    }
}

TApplication::TApplication(int& argc, char** argv, const QString& AProgramName)
    : QApplication(argc, argv), FProgramName(AProgramName),
      FLauncher([](const QString& program, const QStringList& arguments) {
          return QProcess::startDetached(program, arguments);
      }),
      FMailer(std::make_unique<TErrorReportMailer>()) {}

TApplication::~TApplication() = default;

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ++FDispatchCatches;
        ReportUnexpectedError(std::current_exception());
    }
    return false;
}

std::string TApplication::ErrorReportPath() const {
    return IncludeTrailingPathDelimiter(GetProductFolder()) + FProgramName.toStdString() +
           "-error-report.txt";
}

std::string TApplication::Stamped(const std::string& AText) const {
    return TimeStamp() + "; " + FProgramName.toStdString() + "; " + AText;
}

std::string TApplication::AppendReportLine(const std::string& AText) {
    return WriteReportLine(GetProductFolder(), ErrorReportPath(), Stamped(AText));
}

std::string TApplication::WriteReportLine(const std::string& AFolder, const std::string& AFile,
                                          const std::string& ALine) {
    std::lock_guard lock(FReportLock);
    try {
        ForceDirectories(AFolder);
        AppendToFile(AFile, ALine + "\r\n");
        return {};
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

void TApplication::HandleException(const std::string& AMessage) {
    // What is saved, shown and mailed is one text.
    const std::string report = Stamped(AMessage);
    const std::string saveError = WriteReportLine(GetProductFolder(), ErrorReportPath(), report);

    // An error raised while the dialog below is open is written to the report but not asked again.
    if (FReporting)
        return;
    FReporting = true;

    std::optional<TErrorReportSettings> mail;
    std::string mailProblem;
    try {
        mail = LoadErrorReportSettings();
    } catch (const std::exception& e) {
        mailProblem = e.what();
        AppendReportLine("The error report cannot be sent: " + mailProblem);
    }

    QPointer<TdlgUnexpectedError> box;
    std::function<void()> send;
    if (mail)
        send = [this, &box, report] { SendReport(box, report); };
    TdlgUnexpectedError dialog(FProgramName, Q(AMessage), Q(report), send);
    box = &dialog;
    dialog.SetReportStatus(saveError.empty() ? "The details have been saved in the error report \"" +
                                                   Q(ErrorReportPath()) + "\"."
                                             : "The details could not be saved in the error report \"" +
                                                   Q(ErrorReportPath()) + "\": " + Q(saveError));
    if (!mailProblem.empty())
        dialog.SetSendStatus("The error report cannot be sent: " + Q(mailProblem));
    if (mail)
        SendReport(&dialog, report);
    FitMessageBox(dialog);
    const int answer = dialog.exec();
    FReporting = false;
    if (answer == QMessageBox::Retry)
        Restart();
    else if (answer == QMessageBox::Close)
        QCoreApplication::exit(1);
}

void TApplication::SendReport(TdlgUnexpectedError* ABox, const std::string& AReport) {
    std::optional<TErrorReportSettings> mail;
    try {
        mail = LoadErrorReportSettings();
    } catch (const std::exception& e) {
        AppendReportLine(std::string("The error report cannot be sent: ") + e.what());
        if (ABox)
            ABox->SetSendStatus(QString("The error report cannot be sent: ") + Q(e.what()));
        return;
    }
    if (!mail)
        return;
    const std::string mailbox = mail->Mailbox;
    if (ABox) {
        ABox->SetSendEnabled(false);
        ABox->SetSendStatus("Sending the error report to " + Q(mailbox) + "...");
    }
    const std::string subject =
        "Error report from " + FProgramName.toStdString() + " " + GetFileVersionString("");
    QPointer<TdlgUnexpectedError> box(ABox);
    FMailer->Send(
        *mail, subject, AReport,
        // The folder is named here: the environment it comes from is the window thread's to read.
        [this, folder = GetProductFolder(), file = ErrorReportPath()](const std::string& line) {
            WriteReportLine(folder, file, Stamped(line));
        },
        [box, mailbox](bool sent, const std::string& reason) {
            if (!box)
                return;
            box->SetSendEnabled(true);
            box->SetSendStatus(sent ? "The error report has been sent to " + Q(mailbox) + "."
                                    : "The error report could not be sent to " + Q(mailbox) + ": " +
                                          Q(reason));
        });
}

void TApplication::Restart() {
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    bool started = false;
    try {
        started = FLauncher && FLauncher(QCoreApplication::applicationFilePath(), arguments);
    } catch (...) {
        started = false;
    }
    if (started) {
        QCoreApplication::exit(1);
        return;
    }
    AppendReportLine(FProgramName.toStdString() + " could not be started again.");
    QMessageBox::critical(nullptr, FProgramName, FProgramName + " could not be started again.");
}

} // namespace cb5
