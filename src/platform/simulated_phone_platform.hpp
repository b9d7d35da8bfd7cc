#pragma once

#include "platform/platform.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessaport {

// A phone whose answers are set by hand, so the phone-only branches of the
// window can run on a desktop. Answers come at once unless `holdAnswers` is
// set; then permission answers wait in `pending` until `answerPending`
// releases them. Shares arrive when a test delivers them.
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
    // What the file-opening service answers.
    OpenResult openResult;
    // The batch the application was "launched" with.
    SharedBatch launchBatch;

    int allFilesAccessRequests = 0;
    int storagePermissionRequests = 0;
    int launchBatchRequests = 0;
    std::vector<std::string> savedToGallery;
    std::vector<std::string> opened;

    OperatingSystem operatingSystem() const override { return system; }
    std::optional<int> androidSdkLevel() const override;
    std::optional<std::string> phoneReceiveFolder() override { return receiveFolder; }

    void checkAllFilesAccess(Answer answer) override;
    void requestAllFilesAccess(Answer answer) override;
    void checkStoragePermission(Answer answer) override;
    void requestStoragePermission(Answer answer) override;

    void openFile(const std::string& path, OpenAnswer answer) override;

    std::unique_ptr<Subscription> subscribeToShares(OnSharedBatch onBatch, OnShareError onError) override;
    void requestLaunchBatch(OnSharedBatch answer) override;

    // Delivers the held answers in the order they were asked.
    void answerPending();
    // Shares a batch, or reports a stream error, to every live subscription.
    void share(const SharedBatch& batch);
    void failShareStream(const std::string& error);
    std::size_t shareSubscriptions() const { return subscribers_->size(); }

protected:
    void saveToGallery(const std::string& path) override { savedToGallery.push_back(path); }

private:
    struct Subscriber {
        OnSharedBatch onBatch;
        OnShareError onError;
    };

    void reply(Answer answer, bool granted);

    std::vector<std::pair<Answer, bool>> pending_;
    using Subscribers = std::map<int, Subscriber>;

    // Shared with the subscriptions, which may outlive this platform.
    std::shared_ptr<Subscribers> subscribers_ = std::make_shared<Subscribers>();
    int nextSubscriber_ = 0;
};

} // namespace tessaport
