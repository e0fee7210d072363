#pragma once
// Start, stop and test the server's service, and test whether a process runs.
// The service routines raise EOSError with the Windows error code of the failed call.

#include <cstdint>
#include <string>

namespace cb5 {

struct TServiceStatus {
    uint32_t dwServiceType = 0;
    uint32_t dwCurrentState = 0;
    uint32_t dwControlsAccepted = 0;
    uint32_t dwWin32ExitCode = 0;
    uint32_t dwServiceSpecificExitCode = 0;
    uint32_t dwCheckPoint = 0;
    uint32_t dwWaitHint = 0;
};

// Filled by every StopServiceByName; nothing reads it.
extern TServiceStatus ServiceStatus;

void StartServiceByName(const std::string& ServiceName);
void StopServiceByName(const std::string& ServiceName);
// True when the service opens; raises only when the service manager cannot be opened.
bool ServiceExists(const std::string& ServiceName);
// True when a running process has that image name (ASCII letter case ignored).
bool IsProcessRunning(const std::string& ExeName);

} // namespace cb5
