#pragma once
// A scratch home with the server's ini file, the support file for an FTP peer, the log reader,
// and the Fetchvault window over them.

#include "FormMain.h"
#include "ModalHelpers.h"
#include "ScratchHome.h"

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cb5test {

struct LogEntry {
    std::string Level;
    std::string Text;
    bool operator==(const LogEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogEntry& e) {
    return out << e.Level << ": " << e.Text;
}

class FetchHome {
public:
    ScratchHome Home;

    std::filesystem::path ServerFolder() const { return Home.Root() / "server"; }
    std::filesystem::path ConfigFolder() const { return Home.Root() / "server-config" / "Config"; }
    std::filesystem::path DataFolder() const { return ServerFolder() / "Data"; }

    // The server's ini file naming scratch folders that do not exist yet.
    void WriteServerIni() const {
        Home.WriteIni("Callbook5Server.ini", "[Folders]\nBaseFolder=" + ServerFolder().string() +
                                                 "\nConfigFolder=" + ConfigFolder().string() + "\n");
    }

    std::unique_ptr<TfrmMain> MakeWindow() const { return ShowWindow<TfrmMain>(); }

    // The entries of the window's log file so far (level and text of each line).
    static std::vector<LogEntry> LogOf(const TfrmMain& window) {
        std::vector<LogEntry> entries;
        std::ifstream in(std::filesystem::path(window.FActivityLog->LogFilePath()), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line.back() == ';')
                line.pop_back();
            const size_t first = line.find(';');
            const size_t second = first == std::string::npos ? first : line.find(';', first + 1);
            if (second == std::string::npos)
                continue;
            entries.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
        }
        return entries;
    }
};

} // namespace cb5test
