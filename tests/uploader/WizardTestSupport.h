#pragma once
// A scratch home with the server's folders and ini files, and the wizard window over them.

#include "FormMain.h"
#include "ModalHelpers.h"
#include "ScratchHome.h"

#include "BusyIndicator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>

namespace cb5test {

class WizardHome {
public:
    ScratchHome Home;

    std::filesystem::path ServerFolder() const { return Home.ProgramData() / "Callbook5Server"; }
    std::filesystem::path ConfigFolder() const { return ServerFolder() / "Config"; }
    std::filesystem::path DataFolder() const { return ServerFolder() / "Data"; }
    std::filesystem::path BackupFolder() const { return Home.Root() / "backups"; }
    std::filesystem::path ArchiveFolder() const {
        return Home.ProgramData() / "Tarnwell Software" / "Sendvault";
    }

    // The server's ini file naming the scratch folders; the folders are made.
    void WriteServerIni() const {
        std::filesystem::create_directories(ConfigFolder());
        std::filesystem::create_directories(DataFolder());
        std::filesystem::create_directories(BackupFolder());
        Home.WriteIni("Callbook5Server.ini", "[Folders]\nBackupsFolder=" + BackupFolder().string() +
                                                 "\nBaseFolder=" + ServerFolder().string() +
                                                 "\nConfigFolder=" + ConfigFolder().string() + "\n");
    }

    std::unique_ptr<TfrmMain> MakeWindow() const { return ShowWindow<TfrmMain>(); }
};

} // namespace cb5test
