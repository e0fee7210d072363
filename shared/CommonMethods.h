#pragma once
// Plain routines both programs carry.

#include <cstdint>
#include <string>

namespace cb5 {

// The shell's special folder for a CSIDL value, without trailing delimiter; "" when the lookup fails.
std::string GetSpecialFolderPath(int32_t csidl);
// GetSpecialFolderPath(46): the machine's public documents folder.
std::string GetCommonDocumentsFolder();
// The user's temporary folder, ending in a delimiter; "" when the lookup fails.
std::string GetTempFolderPath();
// Count letters of a-z then A-Z; reseeds from the clock at every call.
std::string GetRandomLetters(int32_t count);
// The letters GetRandomLetters gives for a given seed (the clock reading it starts from).
std::string GetRandomLettersFromSeed(uint32_t seed, int32_t count);
// "major.minor.release" of a file's version; "" path = the running program; "0.0.0" when none.
std::string GetFileVersionString(const std::string& path);

// The common documents folder + delimiter (unless present) + "Tarnwell Software" + delimiter + "Callbook 5".
std::string GetProductFolder();
// "C:\ProgramData" on Windows; $XDG_DATA_HOME (default $HOME/.local/share) on POSIX. No trailing delimiter.
std::string GetProgramDataFolder();

// Deciphers a connection value (Base64 of Blowfish-CBC text, first half deciphered) under the
// 40-hex-digit key text. Raises EConvertError for a key pair that is not hexadecimal.
std::string DecryptValue(const std::string& value, const std::string& keyText);

} // namespace cb5
