#pragma once

#include "transfer/transfer_task.hpp"

namespace tessaport {

// Sends one text as the single item ".tessaport_text".
class SendTextTask : public TransferTask {
public:
    explicit SendTextTask(std::string text);

    KavrelTaskMode mode() const override { return KavrelTaskMode::sendText; }

    const std::string text;

protected:
    std::shared_ptr<TransferEngine> createEngine() override;
    TaskError buildFailure() const override { return TaskError::dataRead; }

private:
    Bytes bytes_; // the text's UTF-8 bytes
};

} // namespace tessaport
