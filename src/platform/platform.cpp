/*
 * Holds the process's one platform object and the rule for what goes to a phone's gallery. A
 * desktop platform is created on first use, and installPlatform can replace it.
 */
#include "platform/platform.hpp"

#include "platform/desktop_platform.hpp"
#include "platform/media_type.hpp"

namespace tessaport {

namespace {

std::unique_ptr<Platform>& installed()
{
    static std::unique_ptr<Platform> platform = std::make_unique<DesktopPlatform>();
    return platform;
}

bool isGalleryMedia(const std::string& mediaType)
{
    return mediaType.starts_with("image") || mediaType.starts_with("video");
}

} // namespace

Platform::~Platform() = default;

bool Platform::isPhone() const
{
    const OperatingSystem system = operatingSystem();
    return system == OperatingSystem::android || system == OperatingSystem::ios;
}

void Platform::saveToGalleryIfMedia(const std::string& path)
{
    if (!isPhone()) {
        return;
    }
    // The type comes from the extension alone: "a.JPG" is image/jpeg and is saved, "a.pdf" is not.
    const auto mediaType = mediaTypeOf(path);
    if (mediaType && isGalleryMedia(*mediaType)) {
        saveToGallery(path);
    }
}

Platform& currentPlatform()
{
    return *installed();
}

void installPlatform(std::unique_ptr<Platform> platform)
{
    // Null is ignored, so currentPlatform has an object to dereference. A replacement destroys the
    // old platform, which ends references to it.
    if (platform) {
        installed() = std::move(platform);
    }
}

} // namespace tessaport
