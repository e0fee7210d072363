#include "ServerFolders.h"

#include "Callbook5IniSettings.h"
#include "CommonMethods.h"
#include "SysUtils.h"

namespace cb5 {

namespace {

// The fixed texts of the server's default folders: literal on Windows, under the program data
// folder elsewhere.
std::string DefaultBackupsFolder() {
#ifdef _WIN32
    return "C:\\Users\\Public\\Documents\\Tarnwell Software\\Callbook 5\\Backups";
#else
    return GetProductFolder() + PathDelim + "Backups";
#endif
}

std::string DefaultBaseFolder() {
    return GetProgramDataFolder() + PathDelim + "Tarnwell Software" + PathDelim + "Callbook5Server";
}

} // namespace

TServerFolders ReadServerFolders() {
    TIniSettings ini("Callbook5Server.ini");
    TServerFolders folders;
    folders.Backups = ini.ReadString("Folders", "BackupsFolder", DefaultBackupsFolder());
    const std::string base = DefaultBaseFolder();
    folders.Base = ini.ReadString("Folders", "BaseFolder", base);
    folders.Config = ini.ReadString("Folders", "ConfigFolder", base + PathDelim + "Config");
    folders.Data = folders.Base + PathDelim + "Data";
    return folders;
}

} // namespace cb5
