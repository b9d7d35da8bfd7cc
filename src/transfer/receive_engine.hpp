#pragma once

#include "transfer/transfer_engine.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace tessaport {

// The receiving end: takes the item list, requests each item from the position
// already held, checks and writes the parts, acknowledges, and says "finished".
class ReceiveEngine : public TransferEngine {
public:
    // Stores the bytes of item `id` that start at `position`; throws on failure.
    using WriteData = std::function<void(const std::string& id, std::int64_t position, const std::uint8_t* data,
                                         std::size_t size)>;
    // Prepares item `id`; gives the position to request from (nullopt counts as 0). Throws on failure.
    using OpenItem = std::function<std::optional<std::int64_t>(const std::string& id)>;
    using CloseItem = std::function<void(const std::string& id)>;

    static constexpr int acknowledgeEvery = 10;

    // What the receiver reports, and where it keeps the items.
    struct Events {
        OnItemList onItemList;
        OnProgress onProgress;
        WriteData onWriteData;
        OpenItem onOpenItem;
        CloseItem onCloseItem;
    };

    static std::shared_ptr<ReceiveEngine> create(Events events);
    ~ReceiveEngine() override;

    void stop() override;
    TaskError unexpectedFailure() const override { return TaskError::dataWrite; }

protected:
    explicit ReceiveEngine(Events events);

    void onOpen() override;
    void onRecvCommand(const DataChannelCommand& command) override;
    void onBinary(Bytes bytes) override;

private:
    class PartQueue;

    boost::asio::awaitable<void> receiveItems();
    boost::asio::awaitable<std::int64_t> receiveItem(const std::string& id, std::int64_t size);

    Events events_;
    std::shared_ptr<PartQueue> parts_;
    bool listComplete_ = false; // per attempt: only one item loop runs
};

} // namespace tessaport
