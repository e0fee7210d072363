// One FTP put or get with the project's client, without a window: reports the bytes moved, the
// time taken and the longest gap between two pumps. The password comes from the environment
// (CB5_BENCH_FTP_PASSWORD) so it stays out of the process list. The servers: the test peer
// (tests/peers/ftp_server.py) and a private ProFTPD (bench/proftpd.sh); both print "PORT <n>".
// Usage: cb5_ftp_bench put|get <host> <port> <user> <local file> <remote name>

#include "FtpClient.h"
#include "PumpWatch.h"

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

    TPumpWatch watch;
    int64_t moved = 0;

    cb5::TFtpClient client;
    client.Server = argv[2];
    client.Port = std::atoi(argv[3]);
    client.UserName = argv[4];
    client.Password = password ? password : "";
    client.Pump = [&] { watch.Pump(); };
    client.OnProgress = [&](int64_t done, int64_t) { moved = done; };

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
    watch.Finish();
    const double seconds = std::chrono::duration<double>(TPumpWatch::Clock::now() - watch.Started()).count();
    std::printf("%s %lld bytes  %.2f s  %.1f MiB/s  pumps %ld  %s\n", argv[1], static_cast<long long>(moved),
                seconds, moved / 1048576.0 / seconds, watch.Pumps(), watch.Text().c_str());
    return 0;
}
