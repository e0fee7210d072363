#pragma once
// A blocking FTP client over libcurl: one connection from Open to Close, binary transfers,
// commands and file names in US-ASCII. While it waits or moves data it calls Pump (the caller's
// message loop) every few milliseconds.

#include "SysUtils.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>

namespace cb5 {

// Every failure of the client: refused connection, log-in refused, time-out, or the server's reply text.
class EFtpError : public Exception {
public:
    EFtpError(const std::string& message, int replyCode = 0) : Exception(message), ReplyCode(replyCode) {}
    int ReplyCode; // the server's reply code, 0 when the failure was not a reply
};

enum class TTransferType { ttBinary, ttAscii };

class TFtpClient {
public:
    TFtpClient();
    ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    std::string Server;
    int32_t Port = 21;
    std::string UserName;
    std::string Password;
    int32_t TimeOut = 60000; // milliseconds: connect, each reply, a stalled transfer
    bool PassiveMode = true;
    TTransferType TransferType = TTransferType::ttBinary;

    std::function<void()> OnOpen;
    std::function<void()> OnClose;
    std::function<void(const std::string& AText)> OnSendCommand; // PASS shows as "PASS ****"
    std::function<void(int64_t ABytesProceed, int64_t ATotalBytes)> OnProgress;
    std::function<void()> Pump;

    void Open();
    bool Active() const;
    // Sends ASource from APosition; ASize -1 means to the end of the stream.
    void PutFile(std::istream& ASource, const std::string& ADestinationFile, int64_t APosition = 0,
                 int64_t ASize = -1);
    void PutFile(const std::string& ASourceFile, const std::string& ADestinationFile);
    // -1 when the size reply holds no number; an error reply raises with its text.
    int64_t GetFileSize(const std::string& AFileName);
    bool FileExists(const std::string& AFileName);
    // Creates or empties the local file, then writes the remote file into it.
    void GetFile(const std::string& ASourceFile, const std::string& ADestinationFile);
    // Ends a running transfer promptly; safe to call from a handler run by Pump. The interrupted
    // PutFile or GetFile then returns without raising (Aborted() tells); any other running
    // operation raises.
    void Abort();
    // True when the latest operation was ended by Abort.
    bool Aborted() const;
    // From a handler while an operation runs: that operation is ended first, then the connection closed.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

} // namespace cb5
