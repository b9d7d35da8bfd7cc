#include "platform/desktop_platform.hpp"

namespace tessaport {

OperatingSystem DesktopPlatform::operatingSystem() const
{
#if defined(_WIN32)
    return OperatingSystem::windows;
#elif defined(__APPLE__)
    return OperatingSystem::macos;
#else
    return OperatingSystem::linux;
#endif
}

} // namespace tessaport
