#include "transfer/receive_engine.hpp"

#include "common/debug_log.hpp"
#include "common/with_error.hpp"
#include "connection/data_channel_link.hpp"
#include "transfer/item_files.hpp"
#include "transfer/protocol.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <utility>
#include <variant>
#include <vector>

namespace tessaport {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Parts and checksums that arrived for the requested items, in the order sent. The
// sender's pacing keeps about 30 parts in flight, so a full queue means the peer
// ignores the protocol.
using Incoming = std::variant<Bytes, ItemChecksum>;
using PartChannel = asio::experimental::channel<void(boost::system::error_code, Incoming)>;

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

std::optional<AttemptOutcome> ReceiveEngine::outcomeBeforeConnecting() const
{
    if (!events_.writer->ready()) {
        return AttemptOutcome{TaskResult::failed, TaskError::dataWrite};
    }
    return std::nullopt;
}

void ReceiveEngine::onOpen()
{
    listComplete_ = false;
    checksums_ = false;
    listIntake_ = {};
}

void ReceiveEngine::onRecvCommand(const DataChannelCommand& command)
{
    TransferEngine::onRecvCommand(command);
    if (command.name == commandChecksum && command.checksum) {
        queueIncoming(*command.checksum);
        return;
    }
    if (command.name != commandDataList || listComplete_ || !running()) {
        return;
    }
    switch (takeItemList(command.itemList, listIntake_, itemSizes_, itemAttributes_)) {
    case ItemListOutcome::incomplete:
        break;
    case ItemListOutcome::complete:
        listComplete_ = true;
        checksums_ = listIntake_.checksums;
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
    queueIncoming(std::move(bytes));
}

void ReceiveEngine::queueIncoming(Incoming incoming)
{
    if (!parts_ || !parts_->is_open()) {
        return;
    }
    if (!parts_->try_send(boost::system::error_code{}, std::move(incoming))) {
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
    // The list of this attempt, taken in list order. Items are asked for ahead
    // of the one being written, within a budget, so that a folder of small
    // files does not wait one round trip per file: the sender serves requests
    // in order and its parts arrive in that order, all through one queue.
    // An item whose bytes proved other than the sender's is asked for once more at the end.
    // The list stays as it is while the attempt runs: its coroutines end before the next takes a list.
    TakingOrder list{itemSizes_, {}};
    auto queue = std::make_shared<PartQueue>(executor());
    parts_ = queue;
    std::deque<std::int64_t> requested; // the start positions asked for, from item `taken` on
    std::size_t taken = 0;
    while (taken < list.size() && running()) {
        const std::string id(list[taken].first);
        const std::int64_t size = list[taken].second;
        const bool requestedAhead = !requested.empty();
        std::optional<std::int64_t> start;
        if (!requestedAhead) {
            // Opened first, so that the request carries the position the open found.
            if (!(start = co_await openItem(id)) || !running()) {
                break;
            }
            const Json request = dataRequestFields({id, *start});
            co_await link().sendCommand(commandRequestData, request);
            requested.push_back(*start);
        }
        co_await requestAhead(list, taken, requested);
        if (!running()) {
            break;
        }
        if (requestedAhead) {
            if (!(start = co_await openItem(id)) || !running()) {
                break;
            }
            if (*start != requested.front()) {
                // The folder changed since the item was asked for; the next attempt asks again.
                fail(TaskError::disconnected, "the item's held part changed");
                break;
            }
        }
        requested.pop_front();
        ++taken;
        // The next item, when asked for already, is opened right behind this
        // one's close.
        std::optional<std::string> next;
        if (!requested.empty()) {
            next = std::string(list[taken].first);
        }
        const ItemEnd end = co_await receiveItem(id, size, *start, *queue, std::move(next));
        if (end == ItemEnd::stopped) {
            break;
        }
        if (end == ItemEnd::again) {
            list.again.push_back(list.positionAt(taken - 1));
        }
    }
    if (parts_ == queue) {
        parts_.reset();
    }
    queue->close();
    if (running() && taken == list.size()) {
        finishWith(TaskResult::success);
    }
}

asio::awaitable<void> ReceiveEngine::requestAhead(const TakingOrder& list, std::size_t taken,
                                                  std::deque<std::int64_t>& requested)
{
    // In batches: one look at the folder serves several items.
    if (requested.size() > aheadItems / 2) {
        co_return;
    }
    // The items asked for already, after the one being written.
    std::size_t next = taken + requested.size();
    std::int64_t aheadBytes = 0;
    for (std::size_t i = taken + 1; i < next; ++i) {
        aheadBytes += list[i].second;
    }
    std::vector<std::string> ids;
    for (; next < list.size() && requested.size() + ids.size() < aheadItems; ++next) {
        if (aheadBytes + list[next].second > aheadBytesLimit) {
            break;
        }
        aheadBytes += list[next].second;
        ids.emplace_back(list[next].first);
    }
    if (ids.empty()) {
        co_return;
    }
    std::vector<std::int64_t> starts;
    try {
        starts = co_await events_.writer->heldPositions(ids);
    } catch (const std::exception& failure) {
        debugLog(std::string("look for held items failed: ") + failure.what());
    }
    // Those it could not look at are asked for in their turn, after their open.
    for (std::size_t i = 0; i < starts.size() && i < ids.size() && running(); ++i) {
        // Named first: GCC 12 mishandles a temporary in a co_await expression.
        const Json request = dataRequestFields({ids[i], starts[i]});
        co_await link().sendCommand(commandRequestData, request);
        requested.push_back(starts[i]);
    }
}

asio::awaitable<std::optional<std::int64_t>> ReceiveEngine::openItem(const std::string& id)
{
    std::optional<std::int64_t> start;
    try {
        start = co_await events_.writer->open(id);
    } catch (const std::exception& failure) {
        debugLog(std::string("open item failed: ") + failure.what());
    }
    if (!start) {
        failWith(TaskError::dataOpen, "the item cannot be opened");
    }
    co_return start;
}

asio::awaitable<ReceiveEngine::ItemEnd> ReceiveEngine::receiveItem(const std::string& id, std::int64_t size,
                                                                   std::int64_t start, PartQueue& queue,
                                                                   std::optional<std::string> next)
{
    const ItemRun run(*this);
    std::int64_t position = start;
    bool intact = true; // false after a part that cannot belong to this item
    bool writeFailed = false;
    int accepted = 0;
    while (position < size && running()) {
        auto [closed, incoming] = co_await queue.async_receive(withError);
        if (closed || !running()) {
            break;
        }
        Bytes* bytes = std::get_if<Bytes>(&incoming);
        if (!bytes) {
            debugLog("checksum before the end of " + id);
            intact = false;
            break;
        }
        if (events_.onProgress) events_.onProgress(id, position, size);
        auto partPosition = readPosition(bytes->data(), bytes->size());
        const std::size_t payload = bytes->size() >= 8 ? bytes->size() - 8 : 0;
        if (partPosition && *partPosition == position && position + static_cast<std::int64_t>(payload) <= size) {
            const std::int64_t next = position + static_cast<std::int64_t>(payload);
            // A position is acknowledged only once its bytes are written: the
            // sender may then forget them. The item's end is acknowledged
            // after its close, which writes what is left: one wait, not two.
            const bool acknowledge = next != size && ++accepted % acknowledgeEvery == 0;
            try {
                DataPart part{std::move(*bytes)};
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

    // A sender that announced checksums follows the item's last part with its checksum.
    std::optional<ItemChecksum> checksum;
    if (intact && !writeFailed && position == size && checksums_ && running()) {
        auto [closed, incoming] = co_await queue.async_receive(withError);
        if (ItemChecksum* arrived = closed ? nullptr : std::get_if<ItemChecksum>(&incoming);
            arrived && arrived->id == id) {
            checksum = std::move(*arrived);
        } else if (!closed) {
            debugLog("no checksum after the end of " + id);
            intact = false;
        }
    }

    const bool whole = !writeFailed && intact && position == size && (checksum || !checksums_);
    if (!whole || !running()) {
        next.reset(); // the transfer stops here: nothing to open
    }
    bool closed = true;
    ItemVerdict verdict = ItemVerdict::accepted;
    try {
        verdict = co_await events_.writer->close(id, std::move(next), std::move(checksum));
    } catch (const std::exception& failure) {
        debugLog(std::string("close item failed: ") + failure.what());
        closed = false;
    }
    if (closed && whole && position > start && running()) {
        co_await link().sendBinary(encodePosition(position));
    }
    ItemEnd end = whole && closed && running() ? ItemEnd::done : ItemEnd::stopped;
    if (writeFailed || (!closed && intact)) {
        failWith(TaskError::dataWrite, "the item cannot be stored");
    } else if (!intact && running()) {
        // The item's temporary file stays; the next attempt resumes from it.
        fail(TaskError::disconnected, "a part that does not belong to the item");
    } else if (end == ItemEnd::done && verdict != ItemVerdict::accepted) {
        debugLog("checksum differs: " + id);
        end = ItemEnd::again;
        if (verdict == ItemVerdict::bytesDiffer && !mismatched_.insert(id).second) {
            failWith(TaskError::dataInvalid, "the item's bytes differ from the sender's twice");
            end = ItemEnd::stopped;
        }
        position = 0;
    }
    if (events_.onProgress) events_.onProgress(id, position, size);
    co_return end;
}

} // namespace tessaport
