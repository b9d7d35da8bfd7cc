/*
 * Sorts task modes and statuses into the groups callers ask about, turns a result into the status
 * a task ends in, and gives results, errors and list entries a printable form. The functions
 * depend on their arguments alone and change nothing.
 */
#include "transfer/task_model.hpp"

namespace tessaport {

bool isRunning(KavrelTaskStatus status)
{
    // `init` is neither running nor done, so !isRunning() does not mean that the task has ended.
    switch (status) {
    case KavrelTaskStatus::run:
    case KavrelTaskStatus::runOnUpdatedKey:
    case KavrelTaskStatus::runOnUpdatedDataList:
    case KavrelTaskStatus::runOnProgress:
        return true;
    default:
        return false;
    }
}

bool isSending(KavrelTaskMode mode)
{
    // `none` gives false here as well, so a false answer does not prove that the task receives.
    return mode == KavrelTaskMode::sendFile || mode == KavrelTaskMode::sendText;
}

bool isTextMode(KavrelTaskMode mode)
{
    return mode == KavrelTaskMode::sendText || mode == KavrelTaskMode::receiveText;
}

bool isDone(KavrelTaskStatus status)
{
    switch (status) {
    case KavrelTaskStatus::doneOnSuccess:
    case KavrelTaskStatus::doneOnFailed:
    case KavrelTaskStatus::doneOnCancelled:
    case KavrelTaskStatus::doneOnCancelledByPeer:
        return true;
    default:
        return false;
    }
}

KavrelTaskStatus finalStatus(std::optional<TaskResult> result)
{
    // Must precede the switch, which reads the optional's value. Each path returns a status for
    // which isDone() is true.
    if (!result) {
        return KavrelTaskStatus::doneOnFailed;
    }
    switch (*result) {
    case TaskResult::success:
        return KavrelTaskStatus::doneOnSuccess;
    case TaskResult::cancelled:
        return KavrelTaskStatus::doneOnCancelled;
    case TaskResult::cancelledByPeer:
        return KavrelTaskStatus::doneOnCancelledByPeer;
    case TaskResult::failed:
        break;
    }
    return KavrelTaskStatus::doneOnFailed;
}

std::string_view toString(TaskResult result)
{
    // Without a default label compilers can warn when an enumerator is added but not named here.
    // The views refer to string literals, so they stay valid for the whole program.
    switch (result) {
    case TaskResult::success:
        return "success";
    case TaskResult::failed:
        return "failed";
    case TaskResult::cancelled:
        return "cancelled";
    case TaskResult::cancelledByPeer:
        return "cancelledByPeer";
    }
    return "failed";
}

std::string_view toString(TaskError error)
{
    switch (error) {
    case TaskError::wrongKey:
        return "wrongKey";
    case TaskError::connectServer:
        return "connectServer";
    case TaskError::disconnected:
        return "disconnected";
    case TaskError::peer:
        return "peer";
    case TaskError::unproven:
        return "unproven";
    case TaskError::codeInUse:
        return "codeInUse";
    case TaskError::dataOpen:
        return "dataOpen";
    case TaskError::dataRead:
        return "dataRead";
    case TaskError::dataWrite:
        return "dataWrite";
    case TaskError::dataInvalid:
        return "dataInvalid";
    }
    return "";
}

std::string TransferListEntry::toString() const
{
    Json printable;
    printable["name"] = item.name;
    printable["path"] = item.path;
    printable["fullPath"] = fullPath;
    // A known total wins even when it is 0; item.size counts only while totalSize is unset.
    printable["totalSize"] = effectiveSize();
    printable["progressSize"] = progressSize;
    return printable.dump();
}

} // namespace tessaport
