#pragma once

#include "platform/open_result.hpp"
#include "platform/shared_item.hpp"
#include "platform/subscription.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaport {

enum class OperatingSystem { windows, macos, linux, android, ios };

// What the windowed face asks of the device beyond the toolkit: the phone-only
// permissions, the phones' receive folder, the gallery, opening items and the
// share sheet. Call it on the UI thread; answers arrive there too, possibly later.
class Platform {
public:
    using Answer = std::function<void(bool granted)>;
    using OnSharedBatch = std::function<void(const SharedBatch& batch)>;
    using OnShareError = std::function<void(const std::string& error)>;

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

    // On a phone, copies a received picture or video (by its extension) into the
    // gallery; started, not waited for. Anything else, or any desktop: nothing.
    void saveToGalleryIfMedia(const std::string& path);

    // Opens a file or folder with the system's default application.
    virtual void openFile(const std::string& path, OpenAnswer answer) = 0;

    // Batches shared into the application while it runs, until the subscription
    // is dropped. Errors of the stream arrive beside them; the stream goes on.
    virtual std::unique_ptr<Subscription> subscribeToShares(OnSharedBatch onBatch, OnShareError onError) = 0;
    // The batch the application was launched with; empty when there was none.
    virtual void requestLaunchBatch(OnSharedBatch answer) = 0;

protected:
    virtual void saveToGallery(const std::string& path) = 0;
};

// The process's platform: the desktop one unless another was installed.
Platform& currentPlatform();
// Replaces the process's platform (start-up on a phone, tests).
void installPlatform(std::unique_ptr<Platform> platform);

} // namespace tessaport
