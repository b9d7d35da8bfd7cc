#pragma once

#include "transfer/transfer_task.hpp"

#include <memory>

namespace tessaport {

class ReceiveEngine;

// Receives with the six typed digits into a download folder.
class ReceiveTask : public TransferTask {
public:
    // An empty downloadDir is looked up when the task runs.
    explicit ReceiveTask(std::string code, std::string downloadDir = {});

    KavrelTaskMode mode() const override { return KavrelTaskMode::receiveFile; }
    const ItemAttributes* attributes() const override { return &receivedAttributes; }

    const std::string typedCode;
    std::string downloadDir;
    // The received attributes of each item plus "path", where it lands.
    ItemAttributes receivedAttributes;

protected:
    std::shared_ptr<TransferEngine> createEngine() override;
    TaskError buildFailure() const override { return TaskError::dataWrite; }
    std::string joinCode() const override { return typedCode; }

private:
    std::shared_ptr<ReceiveEngine> receiveEngine_;
};

} // namespace tessaport
