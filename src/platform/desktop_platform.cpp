#include "platform/desktop_platform.hpp"

#include "platform/desktop_opener.hpp"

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

void DesktopPlatform::openFile(const std::string& path, OpenAnswer answer)
{
    openOnDesktop(path, std::move(answer));
}

} // namespace tessaport
