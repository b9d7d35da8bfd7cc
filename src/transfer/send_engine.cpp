/*
 * Answers the receiver's requests for announced items over the data channel. Opening the channel
 * starts one coroutine, which sends the item list and then takes requests from a queue, each
 * answered by opening the item, sending its parts and ending with a checksum command. Incoming
 * commands fill that queue, while binary messages bring the receiver's confirmed position, against
 * which sendPart measures how far it may run ahead. The buffer size is shared by all items and
 * only shrinks once the channel is open. Stopping has to wake both waits, the one for a request
 * and the one for an acknowledgement.
 */
#include "transfer/send_engine.hpp"

#include "common/debug_log.hpp"
#include "common/wake_signal.hpp"
#include "common/with_error.hpp"
#include "connection/data_channel_link.hpp"
#include "transfer/item_files.hpp"
#include "transfer/protocol.hpp"
#include "transfer/sha256.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <stdexcept>

namespace tessaport {

namespace asio = boost::asio;

// The receiver's open requests, served in arrival order.
using RequestChannel = asio::experimental::channel<void(boost::system::error_code, DataRequest)>;

class SendEngine::RequestQueue : public RequestChannel {
public:
    using Channel = RequestChannel;
    // With this many requests waiting, try_send refuses the next one and onRecvCommand drops it.
    static constexpr std::size_t capacity = 4096;
    explicit RequestQueue(const asio::any_io_executor& executor) : Channel(executor, capacity) {}
};

std::shared_ptr<SendEngine> SendEngine::create(Config config, Events events)
{
    // Checked here because sendItem uses the reader without testing it, even for items that come
    // as a stream.
    if (!events.reader) {
        throw std::invalid_argument("A reader is needed");
    }
    return std::shared_ptr<SendEngine>(new SendEngine(std::move(config), std::move(events)));
}

SendEngine::SendEngine(Config config, Events events) : events_(std::move(events))
{
    itemSizes_ = std::move(config.itemSizes);
    itemAttributes_ = std::move(config.itemAttributes);
}

SendEngine::~SendEngine() = default;

void SendEngine::replaceItems(ItemSizes sizes, ItemAttributes attributes)
{
    // The flag is set in onOpen before the first list part goes out, so the list cannot change
    // under serve() while it is suspended between two parts.
    if (listSent_) {
        throw std::logic_error("Already sending data.");
    }
    itemSizes_ = std::move(sizes);
    itemAttributes_ = std::move(attributes);
}

std::optional<AttemptOutcome> SendEngine::outcomeBeforeConnecting() const
{
    for (const auto& [id, size] : itemSizes_) {
        if (!isAnnounceable(id, size)) {
            return AttemptOutcome{TaskResult::failed, TaskError::dataInvalid};
        }
    }
    return std::nullopt;
}

void SendEngine::onOpen()
{
    // A part must fit the peer's largest message; the stack closes the channel
    // on anything bigger.
    if (auto limit = link().maxMessageSize(); limit && *limit > 8) {
        // The buffer is only ever lowered here: a limit of 262144 leaves it at 255744, one of
        // 65536 brings it to 65528. A limit of 8 or less is ignored, as nothing would be left for
        // the payload.
        bufferSize_ = std::min<std::int64_t>(bufferSize_, static_cast<std::int64_t>(*limit - 8));
    }
    if (!acknowledged_) {
        acknowledged_ = std::make_unique<WakeSignal>(executor());
    }
    requests_ = std::make_shared<RequestQueue>(executor());
    listSent_ = true;
    // The coroutine gets its own reference to the queue, so the queue outlasts the reset in stop()
    // until serve() has returned.
    spawn(serve(requests_));
}

asio::awaitable<void> SendEngine::serve(std::shared_ptr<RequestQueue> queue)
{
    // Requests that arrive while the list is still going out wait in the queue; none is served
    // before the last part.
    for (std::size_t part = 0; part < itemListPartCount(itemSizes_); ++part) {
        co_await link().sendCommand(commandDataList, buildItemListPart(itemSizes_, itemAttributes_, part));
    }
    if (events_.onItemList) {
        events_.onItemList(itemSizes_, itemAttributes_);
    }
    // Holds at most one request taken ahead of its turn. While A is sent, B moves from the queue
    // to here, and the next round serves B before it looks at the queue again, so the order of
    // arrival is kept.
    std::optional<DataRequest> next;
    while (running()) {
        DataRequest request;
        if (next) {
            request = std::move(*std::exchange(next, std::nullopt));
        } else {
            // Closing the queue ends this wait with an error. A closed channel still hands out
            // what it has buffered, so running() is tested as well.
            auto [failure, received] = co_await queue->async_receive(withError);
            if (failure || !running()) {
                break;
            }
            request = std::move(received);
        }
        // A request that is here already has its file opened while this item is sent.
        queue->try_receive([&next](boost::system::error_code failure, DataRequest waiting) {
            // The handler runs inside try_receive, or not at all when the queue is empty, so
            // `next` is settled before sendItem gets a pointer to it.
            if (!failure) next = std::move(waiting);
        });
        co_await sendItem(request.id, request.startpos, next ? &*next : nullptr);
    }
}

void SendEngine::onRecvCommand(const DataChannelCommand& command)
{
    TransferEngine::onRecvCommand(command);
    // There is no queue before onOpen and none after stop(); requests arriving then are ignored.
    if (command.name != commandRequestData || !requests_ || !requests_->is_open()) {
        return;
    }
    if (auto request = command.request) {
        if (!requests_->try_send(boost::system::error_code{}, std::move(*request))) {
            debugLog("request queue full; request dropped");
        }
    }
}

void SendEngine::onBinary(Bytes bytes)
{
    if (auto position = readPosition(bytes.data(), bytes.size())) {
        // A message without a readable position changes nothing. The notify lets a waiting
        // sendPart compare against the new position at once.
        confirmedPosition_ = *position;
        if (acknowledged_) {
            acknowledged_->notify();
        }
    }
}

void SendEngine::stop()
{
    TransferEngine::stop();
    if (requests_) {
        // Let go of it too: the engine may outlive the loop the queue belongs to.
        requests_->close();
        requests_.reset();
    }
    if (acknowledged_) {
        acknowledged_->notify();
    }
}

// Serves one request from `start` to the announced size. For an item of 100 bytes, a start of 101
// is turned away with a progress report only, while a start of 100 sends no parts but still the
// checksum command.
asio::awaitable<void> SendEngine::sendItem(const std::string& id, std::int64_t start, const DataRequest* after)
{
    const std::int64_t* announced = itemSizes_.find(id);
    const std::int64_t size = announced ? *announced : 0;
    if (!announced || start > size) {
        if (events_.onProgress) events_.onProgress(id, start, size);
        co_return;
    }
    if (size == 0) {
        // Nothing to open or read.
        const Json fields = checksumFields({id, checksumOfBytes({}, 0)});
        co_await link().sendCommand(commandChecksum, fields);
        if (events_.onProgress) events_.onProgress(id, start, size);
        co_return;
    }
    const ItemRun run(*this);
    bool opened = true;
    try {
        // The length is the one sendFromReader will ask for first: 300000 bytes from 0 give
        // 255744, from 200000 they give 100000.
        co_await events_.reader->open(id, start, std::min(size - start, bufferSize_));
    } catch (const std::exception& failure) {
        debugLog(std::string("open item failed: ") + failure.what());
        opened = false;
    }
    if (!opened) {
        failWith(TaskError::dataOpen, "the item cannot be opened");
        co_return;
    }
    if (after) {
        // Behind this item's open, so that the two do not take each other's place.
        if (const std::int64_t* nextSize = itemSizes_.find(after->id); nextSize && after->startpos < *nextSize) {
            events_.reader->prepare(executor(), after->id, after->startpos,
                                    std::min(*nextSize - after->startpos, bufferSize_));
        }
    }
    // Pacing counts from this item's start. With 0 left over, a start at 10000000 would look like
    // 39 unacknowledged parts and hold up the first part.
    confirmedPosition_ = start;
    std::int64_t position = start;
    ReadStream stream = events_.onReadStream ? events_.onReadStream(id) : ReadStream{};
    ItemChecksum checksum{id, std::nullopt};
    bool complete = stream ? co_await sendFromStream(id, stream, start, position, size, checksum)
                           : co_await sendFromReader(id, position, size);
    // For a stream the digest was already taken in sendFromStream. If the reader fails here, the
    // checksum command still goes out, without a digest.
    if (complete && !stream && running()) {
        try {
            checksum.sha256 = co_await events_.reader->checksum(size);
        } catch (const std::exception& failure) {
            debugLog(std::string("checksum failed: ") + failure.what()); // the item goes unchecked
        }
    }
    events_.reader->close();
    if (!complete && running()) {
        // The source gave out before its announced size (or failed).
        failWith(TaskError::dataRead, "the item's source gave out");
    }
    if (complete && running()) {
        const Json fields = checksumFields(checksum);
        co_await link().sendCommand(commandChecksum, fields);
    }
    if (events_.onProgress) events_.onProgress(id, position, size);
}

// Reads and sends part by part; sendPart advances `position`. 600000 bytes go out as 255744,
// 255744 and 88512. An empty read before the end gives false, but being stopped counts as
// complete, so that sendItem does not report a read failure for it.
asio::awaitable<bool> SendEngine::sendFromReader(const std::string& id, std::int64_t& position, std::int64_t size)
{
    while (position < size && running()) {
        if (events_.onProgress) events_.onProgress(id, position, size);
        const std::int64_t length = std::min(size - position, bufferSize_);
        DataPart part;
        try {
            part = co_await events_.reader->read(position, length);
        } catch (const std::exception& failure) {
            debugLog(std::string("read failed: ") + failure.what());
            co_return false;
        }
        if (part.payloadSize() == 0) {
            co_return false;
        }
        // Keeps a longer read from carrying `position` past the announced size.
        part.truncate(static_cast<std::size_t>(length));
        co_await sendPart(position, std::move(part));
    }
    co_return position >= size || !running();
}

asio::awaitable<bool> SendEngine::sendFromStream(const std::string& id, ReadStream& stream, std::int64_t start,
                                                 std::int64_t& position, std::int64_t size, ItemChecksum& checksum)
{
    // The stream starts at the item's first byte, so the first `start` bytes are skipped;
    // they are hashed all the same.
    std::int64_t toSkip = start;
    std::int64_t hashed = 0;
    Sha256 hash;
    while (running() && position < size) {
        std::optional<Bytes> chunk;
        if (!succeeds("stream", [&] { chunk = stream(); })) {
            co_return false;
        }
        // The stream has ended; whether it gave enough is decided by the return below.
        if (!chunk) {
            break;
        }
        if (events_.onProgress) events_.onProgress(id, position, size);
        // Hashing stops at the announced size too: chunks of 60 and 60 for an item of 100 count as
        // 60 and 40.
        const auto toHash = std::min<std::int64_t>(static_cast<std::int64_t>(chunk->size()), size - hashed);
        hash.update(chunk->data(), static_cast<std::size_t>(toHash));
        hashed += toHash;
        std::size_t offset = 0;
        // With a start of 100 and chunks of 64, the first chunk is skipped whole and the second is
        // sent from offset 36. A chunk skipped whole sends a part without payload, which leaves
        // `position` where it is.
        if (toSkip > 0) {
            const auto skipped = std::min<std::int64_t>(toSkip, static_cast<std::int64_t>(chunk->size()));
            toSkip -= skipped;
            offset = static_cast<std::size_t>(skipped);
            if (offset == chunk->size()) {
                co_await sendPart(position, DataPart::withRoom(0));
                continue;
            }
        }
        // Never send past the announced size.
        const auto end = std::min<std::size_t>(chunk->size(), offset + static_cast<std::size_t>(size - position));
        while (offset < end && running()) {
            // The buffer size is read anew for each part, since sendPart may have lowered it.
            const auto length = std::min<std::size_t>(end - offset, static_cast<std::size_t>(bufferSize_));
            co_await sendPart(position, DataPart::copyOf(chunk->data() + offset, length));
            offset += length;
        }
    }
    // A stream that ended early or was stopped has not shown every byte, so the item then goes
    // without a digest.
    if (hashed == size) {
        checksum.sha256 = hash.finish();
    }
    co_return position >= size || !running();
}

asio::awaitable<void> SendEngine::sendPart(std::int64_t& position, DataPart part)
{
    // Taken before the message is moved away, as `position` advances by the payload alone.
    const std::size_t size = part.payloadSize();
    putPartPosition(part.message.data(), position);
    co_await link().sendBinary(std::move(part.message));
    position += static_cast<std::int64_t>(size);

    // Pacing: wait while 30 parts or more are unacknowledged, at most a second;
    // an acknowledgement ends a wait at once.
    const auto deadline = WakeSignal::Clock::now() + pacingLimit;
    // At 255744 bytes a part, waiting begins with 7672320 unconfirmed bytes. When the time is up
    // the sender goes on regardless, only with smaller parts.
    bool limitReached = false;
    while (running() &&
           static_cast<double>(position - confirmedPosition_) / static_cast<double>(bufferSize_) >= pacingParts) {
        const auto now = WakeSignal::Clock::now();
        if (now >= deadline) {
            limitReached = true;
            break;
        }
        co_await acknowledged_->waitUntil(std::min(deadline, now + std::chrono::milliseconds(10)));
    }
    // Each timeout takes a tenth off, 255744 to 230169, but not below the smallest size. A buffer
    // that the peer's message limit has already put below that size is left alone, since the max
    // would raise it past the limit.
    if (limitReached && bufferSize_ > smallestBufferSize) {
        bufferSize_ = std::max(bufferSize_ * 9 / 10, smallestBufferSize);
        debugLog("Set buffer size: " + std::to_string(bufferSize_));
    }
}

} // namespace tessaport
