/*
 * Plays a phone in memory: public fields set what it answers, while counters and lists record what
 * was asked of it. Permission checks and requests all end in reply(), which answers at once or
 * queues the answer for answerPending(). Share subscribers sit in one map that share() and
 * failShareStream() walk and that a dropped Subscription erases itself from.
 */
#include "platform/simulated_phone_platform.hpp"

namespace tessaport {

std::optional<int> SimulatedPhonePlatform::androidSdkLevel() const
{
    return system == OperatingSystem::android ? sdkLevel : std::nullopt;
}

void SimulatedPhonePlatform::checkAllFilesAccess(Answer answer)
{
    reply(std::move(answer), allFilesAccess);
}

void SimulatedPhonePlatform::requestAllFilesAccess(Answer answer)
{
    ++allFilesAccessRequests;
    allFilesAccess = allFilesAccess || grantAllFilesAccessOnRequest;
    reply(std::move(answer), allFilesAccess);
}

void SimulatedPhonePlatform::checkStoragePermission(Answer answer)
{
    reply(std::move(answer), storagePermission);
}

void SimulatedPhonePlatform::requestStoragePermission(Answer answer)
{
    ++storagePermissionRequests;
    storagePermission = storagePermission || grantStoragePermissionOnRequest;
    reply(std::move(answer), storagePermission);
}

void SimulatedPhonePlatform::openFile(const std::string& path, OpenAnswer answer)
{
    opened.push_back(path);
    answer(openResult);
}

std::unique_ptr<Subscription> SimulatedPhonePlatform::subscribeToShares(OnSharedBatch onBatch, OnShareError onError)
{
    // Ids are not reused, so cancelling an old subscription cannot erase a newer one.
    const int id = nextSubscriber_++;
    (*subscribers_)[id] = {std::move(onBatch), std::move(onError)};
    return std::make_unique<Subscription>([weak = std::weak_ptr<Subscribers>(subscribers_), id] {
        if (auto subscribers = weak.lock()) subscribers->erase(id);
    });
}

void SimulatedPhonePlatform::requestLaunchBatch(OnSharedBatch answer)
{
    ++launchBatchRequests;
    answer(launchBatch);
}

void SimulatedPhonePlatform::answerPending()
{
    // Taken out first because an answer may ask again: while answers are held, its reply then
    // waits for the next call instead of growing the vector being walked.
    auto answers = std::move(pending_);
    pending_.clear();
    for (auto& [answer, granted] : answers) {
        answer(granted);
    }
}

void SimulatedPhonePlatform::share(const SharedBatch& batch)
{
    // A reaction may start or stop receivers: deliver to those alive beforehand.
    const Subscribers subscribers = *subscribers_;
    for (const auto& [id, subscriber] : subscribers) {
        // The copy still lists a subscriber that an earlier callback dropped; the live map rules
        // it out.
        if (subscribers_->contains(id)) subscriber.onBatch(batch);
    }
}

void SimulatedPhonePlatform::failShareStream(const std::string& error)
{
    const Subscribers subscribers = *subscribers_;
    for (const auto& [id, subscriber] : subscribers) {
        if (subscribers_->contains(id)) subscriber.onError(error);
    }
}

void SimulatedPhonePlatform::reply(Answer answer, bool granted)
{
    if (holdAnswers) {
        // The result is fixed when asked: changing the permission field later does not alter a
        // held answer.
        pending_.emplace_back(std::move(answer), granted);
    } else {
        answer(granted);
    }
}

} // namespace tessaport
