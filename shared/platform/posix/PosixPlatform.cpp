#include "platform/Platform.h"

namespace cb5::platform {

// Filled in with the rest of the POSIX backend.
std::string SysErrorMessage(uint32_t code)
{
    return "Error " + std::to_string(code);
}

} // namespace cb5::platform
