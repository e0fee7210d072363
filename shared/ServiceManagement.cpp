/*
 * Hands service control and the process test on to the platform layer, and defines that layer's
 * image-name comparison.
 */
#include "ServiceManagement.h"

#include "SysUtils.h"
#include "platform/ServicePlatform.h"

namespace cb5 {

TServiceStatus ServiceStatus;

void StartServiceByName(const std::string& ServiceName) {
    platform::StartNamedService(ServiceName);
}

void StopServiceByName(const std::string& ServiceName) {
    platform::StopNamedService(ServiceName, ServiceStatus);
}

bool ServiceExists(const std::string& ServiceName) {
    return platform::NamedServiceExists(ServiceName);
}

bool IsProcessRunning(const std::string& ExeName) {
    return platform::AnyProcessNamed(ExeName);
}

namespace platform {

// Either name may match, but only as a whole: "server.exe" matches "SERVER.EXE", while "server"
// does not. Letters outside ASCII must agree byte for byte.
bool ImageNameMatches(const std::string& imageName, const std::string& imageFileName,
                      const std::string& wantedName) {
    const std::string wanted = UpperCaseAscii(wantedName);
    return UpperCaseAscii(imageFileName) == wanted || UpperCaseAscii(imageName) == wanted;
}

} // namespace platform

} // namespace cb5
