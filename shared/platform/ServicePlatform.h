#pragma once
// Service control and the process test, one backend per platform; the public routines are in
// ServiceManagement.h. The service routines raise EOSError with the Windows code of the failure.

#include "ServiceManagement.h"

#include <string>

namespace cb5::platform {

void StartNamedService(const std::string& serviceName);
// Fills status the way ControlService fills SERVICE_STATUS.
void StopNamedService(const std::string& serviceName, TServiceStatus& status);
bool NamedServiceExists(const std::string& serviceName);
bool AnyProcessNamed(const std::string& exeName);

// The matching rule of the process test: the image's file-name part or its whole image name
// equals the wanted name, letter case ignored for ASCII letters only.
bool ImageNameMatches(const std::string& imageName, const std::string& imageFileName,
                      const std::string& wantedName);

} // namespace cb5::platform
