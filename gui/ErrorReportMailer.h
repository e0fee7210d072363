#pragma once
// Mails error reports in the background: each sending runs on a thread of its own with its own
// libcurl handle and never touches a widget; its outcome comes back on the window's thread.

#include "SupportSettings.h"

#include <QObject>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cb5 {

class TErrorReportMailer : public QObject {
public:
    // Called on the sending thread with the line to add to the report file.
    using TRecord = std::function<void(const std::string& ALine)>;
    // Called on the window's thread, unless the mailer has gone by then.
    using TDone = std::function<void(bool ASent, const std::string& AReason)>;

    explicit TErrorReportMailer(QObject* AParent = nullptr);
    // Waits for the sendings still running, so none outlives the program's objects.
    ~TErrorReportMailer() override;

    void Send(const TErrorReportSettings& ASettings, const std::string& ASubject, const std::string& ABody,
              TRecord ARecord, TDone ADone);

private:
    std::mutex FLock;
    std::vector<std::thread> FThreads;
};

} // namespace cb5
