#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaport {

enum class OperatingSystem { windows, macos, linux, android, ios };

// What the windowed face asks of the device beyond the toolkit: the phone-only
// permissions, the phones' receive folder and the gallery. Call it on the UI
// thread; answers arrive there too, possibly later.
class Platform {
public:
    using Answer = std::function<void(bool granted)>;

    virtual ~Platform();

    virtual OperatingSystem operatingSystem() const = 0;
    bool isPhone() const;
    bool isDesktop() const { return !isPhone(); }

    // The SDK level of the Android version record read at start-up; nullopt elsewhere.
    virtual std::optional<int> androidSdkLevel() const = 0;
    // The folder a receive started from the window writes into (Android's public
    // "Download" folder, iOS's documents folder); nullopt when there is none.
    virtual std::optional<std::string> phoneReceiveFolder() = 0;

    virtual void checkAllFilesAccess(Answer answer) = 0;
    virtual void requestAllFilesAccess(Answer answer) = 0;
    virtual void checkStoragePermission(Answer answer) = 0;
    virtual void requestStoragePermission(Answer answer) = 0;

    // Copies a received picture or video into the gallery; started, not waited for.
    virtual void saveToGalleryIfMedia(const std::string& path) = 0;
};

// The process's platform: the desktop one unless another was installed.
Platform& currentPlatform();
// Replaces the process's platform (start-up on a phone, tests).
void installPlatform(std::unique_ptr<Platform> platform);

} // namespace tessaport
