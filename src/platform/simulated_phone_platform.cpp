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

void SimulatedPhonePlatform::answerPending()
{
    auto answers = std::move(pending_);
    pending_.clear();
    for (auto& [answer, granted] : answers) {
        answer(granted);
    }
}

void SimulatedPhonePlatform::reply(Answer answer, bool granted)
{
    if (holdAnswers) {
        pending_.emplace_back(std::move(answer), granted);
    } else {
        answer(granted);
    }
}

} // namespace tessaport
