#pragma once

#include "transfer/transfer_task.hpp"

#include <memory>
#include <vector>

namespace tessaport {

class SendEngine;

// Sends files, folders (walked into their files) and in-memory items.
class SendFilesTask : public TransferTask {
public:
    explicit SendFilesTask(std::vector<TransferItem> items);
    ~SendFilesTask() override;

    // Replaces the whole list of the user's items while the list has not gone
    // to the receiver yet; afterwards throws std::logic_error("Already sending data.").
    void addItems(std::vector<TransferItem> items);

    KavrelTaskMode mode() const override { return KavrelTaskMode::sendFile; }
    const ItemAttributes* attributes() const override { return &localAttributes; }

    std::vector<TransferItem> items;
    OrderedMap<TransferItem> entries;
    // Item id -> {"modifiedTime", "path"}, as shown locally.
    ItemAttributes localAttributes;

protected:
    std::shared_ptr<TransferEngine> createEngine() override;
    TaskError buildFailure() const override { return TaskError::dataRead; }

private:
    struct Walk;
    Walk walk(const std::vector<TransferItem>& source) const;

    std::shared_ptr<SendEngine> sendEngine_;
};

} // namespace tessaport
