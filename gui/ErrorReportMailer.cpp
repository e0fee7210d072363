#include "ErrorReportMailer.h"

#include "SmtpSender.h"

#include <QMetaObject>

namespace cb5 {

TErrorReportMailer::TErrorReportMailer(QObject* AParent) : QObject(AParent) {}

TErrorReportMailer::~TErrorReportMailer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(FLock);
        threads.swap(FThreads);
    }
    for (auto& t : threads)
        t.join();
}

void TErrorReportMailer::Send(const TErrorReportSettings& ASettings, const std::string& ASubject,
                              const std::string& ABody, TRecord ARecord, TDone ADone) {
    TSmtpAccount account;
    account.Server = ASettings.Server;
    account.Port = ASettings.Port;
    account.UserName = ASettings.UserName;
    account.Password = ASettings.Password;
    account.CAFile = ASettings.CAFile;
    // Made here, on the window's thread, so libcurl's global set-up happens before any thread runs.
    auto sender = std::make_shared<TSmtpSender>(std::move(account));
    std::lock_guard lock(FLock);
    FThreads.emplace_back(
        [this, sender, ASettings, ASubject, ABody, record = std::move(ARecord), done = std::move(ADone)] {
            bool sent = false;
            std::string reason;
            try {
                sender->Send(ASettings.Sender, ASettings.Mailbox, ASubject, ABody);
                sent = true;
            } catch (const std::exception& e) {
                reason = e.what();
            } catch (...) {
                reason = "Unknown exception";
            }
            try {
                record(sent ? "The error report was sent to " + ASettings.Mailbox + "."
                            : "The error report could not be sent to " + ASettings.Mailbox + ": " + reason);
            } catch (...) {
                // The report file is the only place left to tell; the dialog still hears of it below.
            }
            // The mailer waits for this thread before it goes, so it is there to take the call; Qt drops
            // the call when the mailer has gone before the window's thread gets to it.
            QMetaObject::invokeMethod(
                this,
                [done, sent, reason] {
                    if (done)
                        done(sent, reason);
                },
                Qt::QueuedConnection);
        });
}

} // namespace cb5
