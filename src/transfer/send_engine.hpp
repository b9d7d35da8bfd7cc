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
struct ItemChecksum;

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

    // What the sender sends.
    struct Config {
        ItemSizes itemSizes;
        ItemAttributes itemAttributes;
    };
    // What the sender reports, and where it reads the items from: every item
    // is opened through `reader`; those without a stream are read through it too.
    struct Events {
        OnItemList onItemList;
        OnProgress onProgress;
        std::shared_ptr<ItemReader> reader;
        ReadStreamFor onReadStream;
    };

    // Throws std::invalid_argument without a reader.
    static std::shared_ptr<SendEngine> create(Config config, Events events);
    ~SendEngine() override;

    // Replaces the items before the list has gone to the receiver; afterwards
    // throws std::logic_error("Already sending data.").
    void replaceItems(ItemSizes sizes, ItemAttributes attributes);

    std::optional<AttemptOutcome> outcomeBeforeConnecting() const override;
    void stop() override;
    TaskError unexpectedFailure() const override { return TaskError::dataRead; }

protected:
    SendEngine(Config config, Events events);

    void onOpen() override;
    void onRecvCommand(const DataChannelCommand& command) override;
    void onBinary(Bytes bytes) override;

private:
    class RequestQueue;

    boost::asio::awaitable<void> serve(std::shared_ptr<RequestQueue> queue);
    // `after`: the request served next, when it is here already.
    boost::asio::awaitable<void> sendItem(const std::string& id, std::int64_t start, const DataRequest* after);
    boost::asio::awaitable<bool> sendFromReader(const std::string& id, std::int64_t& position, std::int64_t size);
    // Hashes the stream's bytes into `checksum` as they pass.
    boost::asio::awaitable<bool> sendFromStream(const std::string& id, ReadStream& stream, std::int64_t start,
                                                std::int64_t& position, std::int64_t size, ItemChecksum& checksum);
    boost::asio::awaitable<void> sendPart(std::int64_t& position, DataPart part);

    Events events_;
    std::int64_t confirmedPosition_ = 0;
    std::int64_t bufferSize_ = initialBufferSize;
    std::shared_ptr<RequestQueue> requests_;
    std::unique_ptr<WakeSignal> acknowledged_;
    bool listSent_ = false;
};

} // namespace tessaport
