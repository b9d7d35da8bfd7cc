#pragma once

#include "transfer/transfer_task.hpp"

#include <memory>
#include <string>
#include <unordered_map>

namespace tessaport {

class ReceiveEngine;

// Receives with the six typed digits into a download folder.
class ReceiveTask : public TransferTask {
public:
    // An empty downloadDir is looked up when the task runs.
    explicit ReceiveTask(std::string code, std::string downloadDir = {});

    KavrelTaskMode mode() const override { return KavrelTaskMode::receiveFile; }
    // Where the item lands in the download folder.
    std::optional<std::string> shownPath(const std::string& id) const override;

    const std::string typedCode;
    std::string downloadDir;

protected:
    std::shared_ptr<TransferEngine> createEngine() override;
    TaskError buildFailure() const override { return TaskError::dataWrite; }
    std::string joinCode() const override { return typedCode; }

private:
    std::shared_ptr<ReceiveEngine> receiveEngine_;
    // Items that landed under another name than their id's.
    std::unordered_map<std::string, std::string> landedAs_;
};

} // namespace tessaport
