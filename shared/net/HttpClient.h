#pragma once
// The HTTPS form post of the upload notification, over libcurl.

#include "SysUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cb5 {

// A failed connection, a time-out, a certificate that fails verification, or a status of 400 or above.
class EHttpError : public Exception {
public:
    EHttpError(const std::string& message, int statusCode = 0) : Exception(message), StatusCode(statusCode) {}
    int StatusCode; // 0 when no status arrived
};

// Form fields in the order added, sent as application/x-www-form-urlencoded.
class THttpRequest {
public:
    void Clear(); // removes the fields and resets Accept to "*/*"
    void AddFormField(const std::string& name, const std::string& value);
    // name=value pairs joined by "&"; blank as "+", reserved and non-ASCII bytes as %XX (upper case).
    std::string EncodedBody() const;
    static std::string FormEncode(const std::string& text);

    std::string Accept = "*/*";
    const std::vector<std::pair<std::string, std::string>>& Fields() const { return FFields; }

private:
    std::vector<std::pair<std::string, std::string>> FFields;
};

class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    int32_t TimeOut = 10000; // milliseconds
    std::string UserAgent = "Mozilla/4.0 (compatible; Clever Internet Suite)";
    std::string CAFile; // empty: the system's trust store
    std::function<void()> Pump;

    bool Active() const;
    void Close();
    // Posts the form; the reply body arrives as lines (without their line ends).
    void Post(const std::string& url, const THttpRequest& request, std::vector<std::string>& reply);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

} // namespace cb5
