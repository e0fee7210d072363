#pragma once
// The small layer over the operating system: one backend per platform (posix/, windows/).

#include <cstdint>
#include <string>

namespace cb5::platform {

// The shell's special folder, or "" (never creates it).
std::string SpecialFolderPath(int32_t csidl);
// The temporary folder with a trailing delimiter, or "".
std::string TempPath();
// The four version numbers of a file ("" = the running program); false when it has none.
bool FileVersion(const std::string& path, uint16_t version[4]);
// The system's text for a Windows error code.
std::string SysErrorMessage(uint32_t code);
// A clock reading for reseeding (high-resolution counter, else a millisecond tick).
uint32_t ClockSeed();
// Path of the running program.
std::string ExecutablePath();

} // namespace cb5::platform
