#pragma once

#include "transfer/transfer_engine.hpp"

#include <cstdint>
#include <memory>

namespace tessaport {

class ItemWriter;

// The receiving end: takes the item list, requests each item from the position
// already held, checks and writes the parts, acknowledges, and says "finished".
class ReceiveEngine : public TransferEngine {
public:
    static constexpr int acknowledgeEvery = 10;

    // What the receiver reports, and where it keeps the items: they are
    // opened, written and closed through `writer`, which a running engine needs.
    struct Events {
        OnItemList onItemList;
        OnProgress onProgress;
        std::shared_ptr<ItemWriter> writer;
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
