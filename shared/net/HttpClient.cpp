#include "HttpClient.h"

#include "CurlSession.h"

#include <cctype>

namespace cb5 {

using net::CurlSession;

void THttpRequest::Clear() {
    FFields.clear();
    Accept = "*/*";
}

void THttpRequest::AddFormField(const std::string& name, const std::string& value) {
    FFields.emplace_back(name, value);
}

// The output can grow to three times the input, when each byte becomes %XX, hence the reserve.
std::string THttpRequest::FormEncode(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // The unsigned value keeps bytes above 127 from going negative, which would be undefined
        // for isalnum and would index before the start of hex.
        const auto c = static_cast<unsigned char>(ch);
        // The limit of 0x80 stops a locale from counting accented letters as alphanumeric, so
        // those bytes are escaped whatever the locale.
        if (std::isalnum(c) && c < 0x80) {
            out += ch;
        } else if (c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High digit first: byte 0xE9 gives hex[14] and hex[9], so "%E9".
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string THttpRequest::EncodedBody() const {
    std::string body;
    for (const auto& [name, value] : FFields) {
        // Even a field with empty name and value adds "=", so an empty body does mean that this is
        // the first field.
        if (!body.empty())
            body += '&';
        body += FormEncode(name) + '=' + FormEncode(value);
    }
    return body;
}

namespace {

// Lines as a string list takes text: CR LF, LF or a lone CR ends a line; a final line end adds none.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // Blank lines are kept: "a\n\nb" gives "a", "" and "b".
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// A real reply is a few lines of text; anything longer is not read on.
constexpr size_t kMaxReplyBytes = 1024 * 1024;

// What the callbacks of one post fill in.
struct Exchange {
    CurlSession* Session;
    const std::string* Url;
    std::string Body, StatusText;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    return x->Session->Callback<size_t>(0, [&]() -> size_t {
        const size_t n = size * count;
        if (n > kMaxReplyBytes - x->Body.size())
            throw EHttpError("The reply from " + *x->Url + " is longer than the limit of 1 MiB (" +
                             std::to_string(kMaxReplyBytes) + " bytes); it was not read further.");
        x->Body.append(data, n);
        return n;
    });
}

// Keeps the reason phrase of the final status line ("HTTP/1.1 500 Internal Server Error").
size_t CollectStatus(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    return x->Session->Callback<size_t>(0, [&] {
        const std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            std::string status = line.substr(0, line.find_first_of("\r\n"));
            const size_t blank = status.find(' ');
            x->StatusText = blank == std::string::npos ? std::string() : status.substr(blank + 1);
        }
        return size * count;
    });
}

int OnXferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* session = static_cast<CurlSession*>(user);
    return session->Callback(1, [session] {
        session->PumpIfDue();
        return session->HasPending() ? 1 : 0;
    });
}

} // namespace

struct THttpClient::Impl {
    std::unique_ptr<CurlSession> Session;
};

THttpClient::THttpClient() : FImpl(std::make_unique<Impl>()) {}

// Defined here because the unique_ptr needs the complete Impl to delete it.
THttpClient::~THttpClient() = default;

bool THttpClient::Active() const {
    return static_cast<bool>(FImpl->Session);
}

void THttpClient::Close() {
    FImpl->Session.reset();
}

void THttpClient::Post(const std::string& url, const THttpRequest& request, std::vector<std::string>& reply) {
    if (!FImpl->Session) {
        FImpl->Session = std::make_unique<CurlSession>();
        FImpl->Session->Pump = [this] {
            if (Pump)
                Pump();
        };
    }
    CurlSession& session = *FImpl->Session;
    CURL* e = session.Easy();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Exchange exchange{&session, &url, {}, {}};
    const std::string form = request.EncodedBody();

    curl_slist* headers = curl_slist_append(nullptr, ("Accept: " + request.Accept).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Expect:");
    // Also on an exception the handle is left holding nothing of this call's stack.
    struct Headers {
        curl_slist* list;
        CURL* easy;
        ~Headers() {
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
            curl_slist_free_all(list);
        }
    } keep{headers, e};

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, form.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_USERAGENT, UserAgent.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(TimeOut > 0 ? TimeOut : 0));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CAINFO, CAFile.empty() ? nullptr : CAFile.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CollectStatus);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnXferInfo);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &session);

    CurlSession::Stop stop = CurlSession::Stop::None;
    const CURLcode code = session.Run([] { return CurlSession::Stop::None; }, stop);
    if (code != CURLE_OK) {
        const std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            throw EHttpError("Time-out after " + std::to_string(TimeOut) + " ms waiting for " + url + ".");
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            throw EHttpError("The server's certificate failed verification: " + detail);
        default:
            throw EHttpError("Unable to post to " + url + ": " + detail);
        }
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400)
        throw EHttpError("The server replied " +
                             (exchange.StatusText.empty() ? std::to_string(status) : exchange.StatusText),
                         static_cast<int>(status));
    reply = SplitLines(exchange.Body);
}

} // namespace cb5
