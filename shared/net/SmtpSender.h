#pragma once
// Mails one plain-text message with libcurl's SMTP. TLS is always required and verified: STARTTLS
// on an "smtp" server (the default), TLS from the first byte on an "smtps://" one.

#include "SysUtils.h"

#include <ctime>
#include <string>

namespace cb5 {

// The server refused, could not be reached, or the values are unusable; the message says which.
class ESmtpError : public Exception {
public:
    using Exception::Exception;
};

struct TSmtpAccount {
    // A host name, "smtp://host" (STARTTLS) or "smtps://host" (TLS from the start).
    std::string Server;
    // 0: 587 for STARTTLS, 465 for smtps.
    int Port = 0;
    // No AUTH when UserName is empty.
    std::string UserName, Password;
    // Trusted certificates for the server's; empty: the system's trust store.
    std::string CAFile;
    long TimeOutMs = 30000;
};

class TSmtpSender {
public:
    explicit TSmtpSender(TSmtpAccount AAccount);

    // Sends one message from AFrom to ATo; raises ESmtpError with the reason when it was not accepted.
    void Send(const std::string& AFrom, const std::string& ATo, const std::string& ASubject,
              const std::string& ABody) const;

    // The message as sent: RFC 5322 headers (Date, From, To, Subject, Message-ID) and the UTF-8
    // body as quoted-printable text/plain, every line ended by CR LF.
    static std::string ComposeMessage(const std::string& AFrom, const std::string& ATo,
                                      const std::string& ASubject, const std::string& ABody, std::time_t ANow,
                                      const std::string& AMessageId);
    // "<random.time@domain>", the domain taken from the sender's address.
    static std::string NewMessageId(const std::string& AFrom, std::time_t ANow);
    // "Thu, 31 Dec 2026 01:29:42 +0000"
    static std::string FormatDate(std::time_t ANow);
    static std::string QuotedPrintable(const std::string& AText);
    // The URL libcurl is given for the account.
    std::string Url() const;

private:
    TSmtpAccount FAccount;
};

} // namespace cb5
