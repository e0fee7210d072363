#include "SmtpSender.h"

#include "CurlSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace cb5 {

namespace {

struct TUpload {
    const std::string& Data;
    size_t Pos = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<TUpload*>(user);
    const size_t n = std::min(size * count, upload->Data.size() - upload->Pos);
    std::memcpy(buffer, upload->Data.data() + upload->Pos, n);
    upload->Pos += n;
    return n;
}

// An address goes into a header and an SMTP command: nothing that could end or bend either.
void CheckAddress(const std::string& address, const char* role) {
    const bool bad = address.empty() || address.find('@') == std::string::npos ||
                     std::any_of(address.begin(), address.end(), [](char c) {
                         const auto u = static_cast<unsigned char>(c);
                         return u <= ' ' || u == 0x7F || c == '<' || c == '>' || c == ',' || c == ';';
                     });
    if (bad)
        throw ESmtpError(std::string("The ") + role + " \"" + address + "\" is not a mail address.");
}

void CheckHeaderText(const std::string& text) {
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw ESmtpError("A mail header must not hold line breaks.");
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

} // namespace

TSmtpSender::TSmtpSender(TSmtpAccount AAccount) : FAccount(std::move(AAccount)) {
    net::EnsureCurlGlobal();
}

std::string TSmtpSender::Url() const {
    std::string host = FAccount.Server;
    bool implicitTls = false;
    if (StartsWith(host, "smtps://")) {
        implicitTls = true;
        host.erase(0, 8);
    } else if (StartsWith(host, "smtp://")) {
        host.erase(0, 7);
    }
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    const int port = FAccount.Port > 0 ? FAccount.Port : (implicitTls ? 465 : 587);
    return std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
}

std::string TSmtpSender::FormatDate(std::time_t ANow) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
#ifdef _WIN32
    gmtime_s(&t, &ANow);
#else
    gmtime_r(&ANow, &t);
#endif
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[t.tm_wday], t.tm_mday,
                  months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string TSmtpSender::NewMessageId(const std::string& AFrom, std::time_t ANow) {
    std::random_device device;
    std::mt19937_64 random((static_cast<uint64_t>(device()) << 32) ^ device());
    char unique[40];
    std::snprintf(unique, sizeof unique, "%016llx.%lld", static_cast<unsigned long long>(random()),
                  static_cast<long long>(ANow));
    const size_t at = AFrom.rfind('@');
    const std::string domain =
        at == std::string::npos || at + 1 == AFrom.size() ? "localhost" : AFrom.substr(at + 1);
    return "<" + std::string(unique) + "@" + domain + ">";
}

std::string TSmtpSender::QuotedPrintable(const std::string& AText) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out, line;
    auto flush = [&](bool hard) {
        // A blank or tab at the end of a line would be lost on the way.
        if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
            const auto c = static_cast<unsigned char>(line.back());
            line.pop_back();
            line += '=';
            line += hex[c >> 4];
            line += hex[c & 0x0F];
        }
        out += line;
        out += hard ? "\r\n" : "=\r\n";
        line.clear();
    };
    for (size_t i = 0; i < AText.size(); ++i) {
        const char ch = AText[i];
        if (ch == '\r' || ch == '\n') {
            if (ch == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n')
                ++i;
            flush(true);
            continue;
        }
        const auto c = static_cast<unsigned char>(ch);
        std::string piece;
        // A leading dot is encoded too, so no line of the body can end the SMTP data.
        if ((c >= 33 && c <= 126 && c != '=' && !(c == '.' && line.empty())) || c == ' ' || c == '\t')
            piece = ch;
        else
            piece = {'=', hex[c >> 4], hex[c & 0x0F]};
        if (line.size() + piece.size() > 75)
            flush(false);
        line += piece;
    }
    if (!line.empty())
        flush(true);
    return out;
}

std::string TSmtpSender::ComposeMessage(const std::string& AFrom, const std::string& ATo,
                                        const std::string& ASubject, const std::string& ABody,
                                        std::time_t ANow, const std::string& AMessageId) {
    CheckAddress(AFrom, "sender");
    CheckAddress(ATo, "mailbox");
    CheckHeaderText(ASubject);
    CheckHeaderText(AMessageId);
    return "Date: " + FormatDate(ANow) + "\r\n" + "From: <" + AFrom + ">\r\n" + "To: <" + ATo + ">\r\n" +
           "Subject: " + ASubject + "\r\n" + "Message-ID: " + AMessageId + "\r\n" + "MIME-Version: 1.0\r\n" +
           "Content-Type: text/plain; charset=UTF-8\r\n" + "Content-Transfer-Encoding: quoted-printable\r\n" +
           "\r\n" + QuotedPrintable(ABody);
}

void TSmtpSender::Send(const std::string& AFrom, const std::string& ATo, const std::string& ASubject,
                       const std::string& ABody) const {
    if (FAccount.Server.empty())
        throw ESmtpError("No mail server is given.");
    const std::time_t now = std::time(nullptr);
    const std::string message = ComposeMessage(AFrom, ATo, ASubject, ABody, now, NewMessageId(AFrom, now));

    CURL* e = curl_easy_init();
    if (!e)
        throw ESmtpError("libcurl could not be initialised.");
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + ATo + ">").c_str());
    struct Cleanup {
        CURL* easy;
        curl_slist* list;
        ~Cleanup() {
            curl_easy_cleanup(easy);
            curl_slist_free_all(list);
        }
    } cleanup{e, recipients};

    char errorBuffer[CURL_ERROR_SIZE] = {};
    TUpload upload{message};
    const std::string url = Url();
    const std::string from = "<" + AFrom + ">";
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    // The report names the machine's folders and what failed: it never travels in clear text.
    curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!FAccount.CAFile.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, FAccount.CAFile.c_str());
    if (!FAccount.UserName.empty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, FAccount.UserName.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, FAccount.Password.c_str());
    }
    curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(e, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(e, CURLOPT_READDATA, &upload);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::min(FAccount.TimeOutMs, 10000L));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, FAccount.TimeOutMs);

    const CURLcode result = curl_easy_perform(e);
    if (result != CURLE_OK)
        throw ESmtpError(errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result)));
}

} // namespace cb5
