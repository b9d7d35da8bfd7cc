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

    // Items are opened, written and closed through `writer`, which a running engine needs.
    static std::shared_ptr<ReceiveEngine> create(std::string code, std::shared_ptr<ItemWriter> writer);
    ~ReceiveEngine() override;

    std::shared_ptr<ItemWriter> writer;

protected:
    ReceiveEngine(std::string code, std::shared_ptr<ItemWriter> writer);

    TaskError unexpectedFailure() const override { return TaskError::dataWrite; }
    void onOpen() override;
    void onRecvCommand(const DataChannelCommand& command) override;
    void onBinary(Bytes bytes) override;
    void stop() override;

private:
    class PartQueue;

    boost::asio::awaitable<void> receiveItems();
    boost::asio::awaitable<std::int64_t> receiveItem(const std::string& id, std::int64_t size);
    boost::asio::awaitable<void> failWith(TaskError kind);

    std::shared_ptr<PartQueue> parts_;
    bool listComplete_ = false; // per attempt: only one item loop runs
};

} // namespace tessaport
