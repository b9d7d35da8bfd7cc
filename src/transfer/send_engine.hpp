#pragma once

#include "transfer/transfer_engine.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace tessaport {

class ItemReader;
class WakeSignal;
struct DataPart;
struct DataRequest;

// The sending end: announces the item list when the channel opens, then
// serves the receiver's requests one at a time, paced by its acknowledgements.
class SendEngine : public TransferEngine {
public:
    // Gives item `id` as a stream from its first byte, or an empty function.
    using ReadStreamFor = std::function<ReadStream(const std::string& id)>;

    static constexpr std::int64_t initialBufferSize = 255744;
    static constexpr std::int64_t smallestBufferSize = 63744;
    // The sender waits while this many parts beyond the last acknowledgement are in flight.
    static constexpr double pacingParts = 30;
    static constexpr std::chrono::milliseconds pacingLimit{1000};

    // Every item is opened through `reader`; those without a stream are read
    // through it too. Throws std::invalid_argument without a reader.
    static std::shared_ptr<SendEngine> create(ItemSizes itemSizes, ItemAttributes itemAttributes,
                                              std::shared_ptr<ItemReader> reader, ReadStreamFor onReadStream = {});
    ~SendEngine() override;

    // Replaces the items before the list has gone to the receiver; afterwards
    // throws std::logic_error("Already sending data.").
    void replaceItems(ItemSizes sizes, ItemAttributes attributes);

    std::shared_ptr<ItemReader> reader;
    ReadStreamFor onReadStream;
    std::int64_t confirmedPosition = 0;
    std::int64_t bufferSize = initialBufferSize;

protected:
    SendEngine(ItemSizes itemSizes, ItemAttributes itemAttributes, std::shared_ptr<ItemReader> reader,
               ReadStreamFor onReadStream);

    std::optional<TaskResult> resultBeforeConnecting() override;
    TaskError unexpectedFailure() const override { return TaskError::dataRead; }
    void onOpen() override;
    void onRecvCommand(const DataChannelCommand& command) override;
    void onBinary(Bytes bytes) override;
    void stop() override;

private:
    class RequestQueue;

    boost::asio::awaitable<void> serve(std::shared_ptr<RequestQueue> queue);
    boost::asio::awaitable<void> sendItem(const std::string& id, std::int64_t start);
    boost::asio::awaitable<bool> sendFromReader(const std::string& id, std::int64_t& position, std::int64_t size);
    boost::asio::awaitable<bool> sendFromStream(const std::string& id, ReadStream& stream, std::int64_t start,
                                                std::int64_t& position, std::int64_t size);
    boost::asio::awaitable<void> sendPart(std::int64_t& position, DataPart part);
    boost::asio::awaitable<void> failItem(TaskError kind);

    std::shared_ptr<RequestQueue> requests_;
    std::unique_ptr<WakeSignal> acknowledged_;
    bool listSent_ = false;
};

} // namespace tessaport
