#pragma once

#include "transfer/protocol.hpp"
#include "transfer/transfer_engine.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessaport {

class ItemWriter;

// The receiving end: takes the item list, requests each item from the position
// already held, checks and writes the parts, acknowledges, and says "finished".
class ReceiveEngine : public TransferEngine {
public:
    static constexpr int acknowledgeEvery = 10;
    // Items asked for ahead of the one being written: at most this many, and
    // of these bytes in all, so memory stays bounded whatever their sizes.
    static constexpr std::size_t aheadItems = 64;
    static constexpr std::int64_t aheadBytesLimit = 4 * 1024 * 1024;

    // What the receiver reports, and where it keeps the items: they are
    // opened, written and closed through `writer`, which a running engine needs.
    struct Events {
        OnItemList onItemList;
        OnProgress onProgress;
        std::shared_ptr<ItemWriter> writer;
    };

    static std::shared_ptr<ReceiveEngine> create(Events events);
    ~ReceiveEngine() override;

    std::optional<AttemptOutcome> outcomeBeforeConnecting() const override;
    void stop() override;
    TaskError unexpectedFailure() const override { return TaskError::dataWrite; }
    // Whether this attempt's sender follows each item with its checksum.
    bool checksumsAnnounced() const { return checksums_; }

protected:
    explicit ReceiveEngine(Events events);

    void onOpen() override;
    void onRecvCommand(const DataChannelCommand& command) override;
    void onBinary(Bytes bytes) override;

private:
    class PartQueue;
    enum class ItemEnd {
        done,
        again, // its bytes were not the sender's: asked for once more from 0
        stopped,
    };

    // This attempt's items in the order taken: the list's, then those asked for once more.
    struct TakingOrder {
        const ItemSizes& list;
        std::vector<std::size_t> again; // positions in `list`

        std::size_t size() const { return list.size() + again.size(); }
        std::size_t positionAt(std::size_t i) const { return i < list.size() ? i : again[i - list.size()]; }
        ItemSizes::Entry operator[](std::size_t i) const { return list[positionAt(i)]; }
    };

    void queueIncoming(std::variant<Bytes, ItemChecksum> incoming);
    boost::asio::awaitable<void> receiveItems();
    // Asks for the items after those in `requested` (the start positions
    // asked for from item `taken` on) that the budget allows, and adds their
    // start positions.
    boost::asio::awaitable<void> requestAhead(const TakingOrder& list, std::size_t taken,
                                              std::deque<std::int64_t>& requested);
    boost::asio::awaitable<std::optional<std::int64_t>> openItem(const std::string& id);
    // Takes the open item's parts from `start` on (and its checksum), writes
    // them and closes it, `next` (the item asked for after it, if any) opened
    // behind the close.
    boost::asio::awaitable<ItemEnd> receiveItem(const std::string& id, std::int64_t size, std::int64_t start,
                                                PartQueue& queue, std::optional<std::string> next);

    Events events_;
    std::shared_ptr<PartQueue> parts_;
    bool listComplete_ = false; // per attempt: only one item loop runs
    ItemListIntake listIntake_; // per attempt
    bool checksums_ = false; // per attempt
    // Items whose received bytes differed from the sender's once: a second time ends the transfer.
    std::set<std::string> mismatched_;
};

} // namespace tessaport
