#pragma once
// The server's folders as its "Callbook5Server.ini" in the product folder names them (section
// "Folders"), with the server's own defaults where a key is missing. Both programs read them.

#include <string>

namespace cb5 {

struct TServerFolders {
    std::string Backups; // "BackupsFolder"
    std::string Base;    // "BaseFolder"
    std::string Config;  // "ConfigFolder"
    std::string Data;    // the base folder followed by \Data
};

TServerFolders ReadServerFolders();

} // namespace cb5
