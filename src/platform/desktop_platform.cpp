/*
 * Turns launch paths into a batch of file items, reports the operating system fixed at compile
 * time, and passes file opening on to openOnDesktop.
 */
#include "platform/desktop_platform.hpp"

#include "platform/desktop_opener.hpp"

namespace tessaport {

DesktopPlatform::DesktopPlatform(const std::vector<std::string>& launchPaths)
{
    for (const std::string& path : launchPaths) {
        launchBatch_.push_back(SharedItem{.value = path, .kind = SharedItemKind::file});
    }
}

OperatingSystem DesktopPlatform::operatingSystem() const
{
#if defined(_WIN32)
    return OperatingSystem::windows;
#elif defined(__APPLE__)
    return OperatingSystem::macos;
#else
    // A system that is neither Windows nor macOS is reported as Linux.
    return OperatingSystem::linux;
#endif
}

void DesktopPlatform::openFile(const std::string& path, OpenAnswer answer)
{
    openOnDesktop(path, std::move(answer));
}

} // namespace tessaport
