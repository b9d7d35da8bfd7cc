#pragma once

#include "platform/platform.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tessaport {

// Windows, macOS and Linux: no permissions to ask, no gallery, no share sheet,
// and receives land in the downloads folder that the receiving task finds itself.
class DesktopPlatform : public Platform {
public:
    DesktopPlatform() = default;
    // Paths the window was opened with (the desktop's "open with"): the launch
    // batch, handed out once.
    explicit DesktopPlatform(const std::vector<std::string>& launchPaths);

    OperatingSystem operatingSystem() const override;
    std::optional<int> androidSdkLevel() const override { return std::nullopt; }
    std::optional<std::string> phoneReceiveFolder() override { return std::nullopt; }

    void checkAllFilesAccess(Answer answer) override { answer(true); }
    void requestAllFilesAccess(Answer answer) override { answer(true); }
    void checkStoragePermission(Answer answer) override { answer(true); }
    void requestStoragePermission(Answer answer) override { answer(true); }

    void openFile(const std::string& path, OpenAnswer answer) override;

    std::unique_ptr<Subscription> subscribeToShares(OnSharedBatch, OnShareError) override { return nullptr; }
    void requestLaunchBatch(OnSharedBatch answer) override { answer(std::exchange(launchBatch_, {})); }

protected:
    void saveToGallery(const std::string&) override {}

private:
    SharedBatch launchBatch_;
};

} // namespace tessaport
