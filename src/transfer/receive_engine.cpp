#include "transfer/receive_engine.hpp"

#include "common/debug_log.hpp"
#include "connection/data_channel_link.hpp"
#include "transfer/item_files.hpp"
#include "transfer/protocol.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessaport {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Parts that arrived for the requested item. The sender's pacing keeps about
// 30 parts in flight, so a full queue means the peer ignores the protocol.
using PartChannel = asio::experimental::channel<void(boost::system::error_code, Bytes)>;

class ReceiveEngine::PartQueue : public PartChannel {
public:
    using Channel = PartChannel;
    static constexpr std::size_t capacity = 1024;
    explicit PartQueue(const asio::any_io_executor& executor) : Channel(executor, capacity) {}
};

std::shared_ptr<ReceiveEngine> ReceiveEngine::create(Events events)
{
    return std::shared_ptr<ReceiveEngine>(new ReceiveEngine(std::move(events)));
}

ReceiveEngine::ReceiveEngine(Events events) : events_(std::move(events))
{
}

ReceiveEngine::~ReceiveEngine() = default;

void ReceiveEngine::onOpen()
{
    listComplete_ = false;
}

void ReceiveEngine::onRecvCommand(const DataChannelCommand& command)
{
    TransferEngine::onRecvCommand(command);
    if (command.name != commandDataList || listComplete_ || !running()) {
        return;
    }
    switch (takeItemList(command.itemList, itemSizes_, itemAttributes_)) {
    case ItemListOutcome::incomplete:
        break;
    case ItemListOutcome::complete:
        listComplete_ = true;
        if (events_.onItemList) {
            events_.onItemList(itemSizes_, itemAttributes_);
        }
        spawn(receiveItems());
        break;
    case ItemListOutcome::invalid:
        // Its own kind: a disconnected would retry a list that cannot become usable.
        failWith(TaskError::dataInvalid, "unusable item list");
        break;
    }
}

void ReceiveEngine::onBinary(Bytes bytes)
{
    if (!parts_ || !parts_->is_open()) {
        return;
    }
    if (!parts_->try_send(boost::system::error_code{}, std::move(bytes))) {
        fail(TaskError::disconnected, "incoming part queue full");
    }
}

void ReceiveEngine::stop()
{
    TransferEngine::stop();
    if (parts_) {
        parts_->close();
        parts_.reset();
    }
}

asio::awaitable<void> ReceiveEngine::receiveItems()
{
    // The list of this attempt; items are taken one at a time, in list order.
    const ItemSizes items = itemSizes_;
    for (const auto& [id, size] : items) {
        if (!running()) {
            break;
        }
        const std::int64_t got = co_await receiveItem(id, size);
        if (got < size) {
            break;
        }
    }
    if (running()) {
        finishWith(TaskResult::success);
    }
}

asio::awaitable<std::int64_t> ReceiveEngine::receiveItem(const std::string& id, std::int64_t size)
{
    std::int64_t start = 0;
    bool opened = true;
    try {
        start = co_await events_.writer->open(id);
    } catch (const std::exception& failure) {
        debugLog(std::string("open item failed: ") + failure.what());
        opened = false;
    }
    if (!opened) {
        failWith(TaskError::dataOpen, "the item cannot be opened");
        co_return 0;
    }
    const Json request = dataRequestFields({id, start});
    // The queue exists before any later message is handled, so no part of the
    // reply can arrive while there is none.
    std::shared_ptr<PartQueue> queue;
    if (start < size && running()) {
        queue = std::make_shared<PartQueue>(executor());
        parts_ = queue;
    }
    co_await link().sendCommand(commandRequestData, request);

    std::int64_t position = start;
    bool intact = true; // false after a part that cannot belong to this item
    bool writeFailed = false;
    if (queue) {
        int accepted = 0;
        while (running()) {
            auto [closed, bytes] = co_await queue->async_receive(asio::as_tuple(asio::use_awaitable));
            if (closed || !running()) {
                break;
            }
            if (events_.onProgress) events_.onProgress(id, position, size);
            auto partPosition = readPosition(bytes.data(), bytes.size());
            const std::size_t payload = bytes.size() >= 8 ? bytes.size() - 8 : 0;
            if (partPosition && *partPosition == position && position + static_cast<std::int64_t>(payload) <= size) {
                const std::int64_t next = position + static_cast<std::int64_t>(payload);
                const bool last = next == size;
                // A position is acknowledged only once its bytes are written:
                // the sender may then forget them.
                const bool acknowledge = last || ++accepted % acknowledgeEvery == 0;
                try {
                    DataPart part{std::move(bytes)};
                    co_await events_.writer->write(std::move(part));
                    if (acknowledge) {
                        co_await events_.writer->flush();
                    }
                } catch (const std::exception& failure) {
                    debugLog(std::string("write failed: ") + failure.what());
                    writeFailed = true;
                }
                if (writeFailed) {
                    break;
                }
                position = next;
                if (!running()) {
                    break;
                }
                if (acknowledge) {
                    co_await link().sendBinary(encodePosition(position));
                }
                if (last) {
                    break;
                }
                continue;
            }
            if (partPosition && *partPosition != position && accepted == 0) {
                // A leftover of an earlier exchange.
                debugLog("skip received data: " + std::to_string(*partPosition));
                continue;
            }
            debugLog("Wrong data position: " + std::to_string(position) +
                     " != " + (partPosition ? std::to_string(*partPosition) : std::string("none")));
            intact = false;
            break;
        }
        if (parts_ == queue) {
            parts_.reset();
        }
        queue->close();
    }

    bool closed = true;
    try {
        co_await events_.writer->close(id);
    } catch (const std::exception& failure) {
        debugLog(std::string("close item failed: ") + failure.what());
        closed = false;
    }
    if (writeFailed || (!closed && intact)) {
        failWith(TaskError::dataWrite, "the item cannot be stored");
    } else if (!intact && running()) {
        // The item's temporary file stays; the next attempt resumes from it.
        fail(TaskError::disconnected, "a part that does not belong to the item");
    }
    if (events_.onProgress) events_.onProgress(id, position, size);
    co_return position;
}

} // namespace tessaport
