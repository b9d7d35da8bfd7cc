#pragma once

#include "transfer/transfer_task.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // The file an item is read from.
    std::optional<std::string> shownPath(const std::string& id) const override;

    std::vector<TransferItem> items;

protected:
    std::shared_ptr<TransferEngine> createEngine() override;
    TaskError buildFailure() const override { return TaskError::dataRead; }

private:
    struct Walk;
    // Where each item of the list is read from, by its position in the list.
    struct Sources {
        // The folders walked: an item found there keeps only its path below it.
        std::vector<std::string> folders;
        static constexpr std::uint32_t noFolder = UINT32_MAX;
        std::vector<std::uint32_t> folderOf;
        std::string paths; // each item's path (below its folder), back to back; may be empty for one held in memory
        std::vector<std::size_t> pathEnds;
        std::unordered_map<std::size_t, TransferItem> held;

        void add(std::string_view path, std::size_t folderLength);
        std::string pathAt(std::size_t position) const;
    };
    Walk walk(const std::vector<TransferItem>& source) const;
    // The item to read, valid until the next call.
    const TransferItem* findSource(const std::string& id);

    Sources sources_;
    TransferItem opened_;
    std::shared_ptr<SendEngine> sendEngine_;
};

} // namespace tessaport
