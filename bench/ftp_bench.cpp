// One FTP put or get with the project's client, without a window: reports the bytes moved, the
// time taken and the longest gap between two pumps. The password comes from the environment
// (CB5_BENCH_FTP_PASSWORD) so it stays out of the process list.
// Usage: cb5_ftp_bench put|get <host> <port> <user> <local file> <remote name>

#include "FtpClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 7 || (std::strcmp(argv[1], "put") != 0 && std::strcmp(argv[1], "get") != 0)) {
        std::fprintf(stderr, "usage: %s put|get <host> <port> <user> <local file> <remote name>\n", argv[0]);
        return 2;
    }
    const bool put = std::strcmp(argv[1], "put") == 0;
    const char* password = std::getenv("CB5_BENCH_FTP_PASSWORD");

    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    Clock::duration longest{};
    long pumps = 0;
    int64_t moved = 0;

    cb5::TFtpClient client;
    client.Server = argv[2];
    client.Port = std::atoi(argv[3]);
    client.UserName = argv[4];
    client.Password = password ? password : "";
    client.Pump = [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
        ++pumps;
    };
    client.OnProgress = [&](int64_t done, int64_t) { moved = done; };

    const auto start = Clock::now();
    try {
        client.Open();
        if (put)
            client.PutFile(argv[5], argv[6]);
        else
            client.GetFile(argv[6], argv[5]);
        client.Close();
    } catch (const cb5::Exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", argv[1], e.Message().c_str());
        return 1;
    }
    longest = std::max(longest, Clock::now() - last);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s %lld bytes  %.2f s  %.1f MiB/s  pumps %ld  longest gap %.1f ms\n", argv[1],
                static_cast<long long>(moved), seconds, moved / 1048576.0 / seconds, pumps,
                std::chrono::duration<double, std::milli>(longest).count());
    return 0;
}
