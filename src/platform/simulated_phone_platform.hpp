#pragma once

#include "platform/platform.hpp"

#include <string>
#include <vector>

namespace tessaport {

// A phone whose answers are set by hand, so the phone-only branches of the
// window can run on a desktop. Answers come at once unless `holdAnswers` is
// set; then they wait in `pending` until `answerPending` releases them.
class SimulatedPhonePlatform : public Platform {
public:
    OperatingSystem system = OperatingSystem::android;
    std::optional<int> sdkLevel = 33;
    std::optional<std::string> receiveFolder;
    bool allFilesAccess = false;
    bool grantAllFilesAccessOnRequest = false;
    bool storagePermission = false;
    bool grantStoragePermissionOnRequest = false;
    bool holdAnswers = false;

    int allFilesAccessRequests = 0;
    int storagePermissionRequests = 0;
    std::vector<std::string> savedToGallery;

    OperatingSystem operatingSystem() const override { return system; }
    std::optional<int> androidSdkLevel() const override;
    std::optional<std::string> phoneReceiveFolder() override { return receiveFolder; }

    void checkAllFilesAccess(Answer answer) override;
    void requestAllFilesAccess(Answer answer) override;
    void checkStoragePermission(Answer answer) override;
    void requestStoragePermission(Answer answer) override;

    void saveToGalleryIfMedia(const std::string& path) override { savedToGallery.push_back(path); }

    // Delivers the held answers in the order they were asked.
    void answerPending();

private:
    void reply(Answer answer, bool granted);

    std::vector<std::pair<Answer, bool>> pending_;
};

} // namespace tessaport
