#include "platform/platform.hpp"

#include "platform/desktop_platform.hpp"

namespace tessaport {

namespace {

std::unique_ptr<Platform>& installed()
{
    static std::unique_ptr<Platform> platform = std::make_unique<DesktopPlatform>();
    return platform;
}

} // namespace

Platform::~Platform() = default;

bool Platform::isPhone() const
{
    const OperatingSystem system = operatingSystem();
    return system == OperatingSystem::android || system == OperatingSystem::ios;
}

Platform& currentPlatform()
{
    return *installed();
}

void installPlatform(std::unique_ptr<Platform> platform)
{
    if (platform) {
        installed() = std::move(platform);
    }
}

} // namespace tessaport
