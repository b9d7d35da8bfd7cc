/*
 * Gates an attempt's data channel behind a proof of the code, then moves text commands and binary
 * parts over it. attach() wires the channel's events in; the first open report runs startProof(),
 * and each incoming message passes takeAsProof() before it is counted, answered or handed to
 * Events. sendCommand() and sendBinary() share send(), which waits on the buffered amount first,
 * while pings and pongs skip that wait. Callbacks, timers and coroutines that resume later check a
 * weak copy of alive_ before touching members.
 */
#include "connection/data_channel_link.hpp"

#include "common/debug_log.hpp"
#include "connection/code_authentication.hpp"
#include "wire/typed_message.hpp"

namespace tessaport {
namespace {

std::string_view stateName(DataChannelState state)
{
    switch (state) {
    case DataChannelState::connecting:
        return "connecting";
    case DataChannelState::open:
        return "open";
    case DataChannelState::closing:
        return "closing";
    case DataChannelState::closed:
        return "closed";
    }
    return "unknown";
}

} // namespace

DataChannelLink::DataChannelLink(boost::asio::any_io_executor executor, Events events)
    : events_(std::move(events)),
      proofDeadline_(executor),
      bufferedAmountChanged_(executor),
      heard_(std::move(executor)),
      alive_(std::make_shared<bool>(true))
{
}

DataChannelLink::~DataChannelLink()
{
    close();
}

void DataChannelLink::attach(std::shared_ptr<DataChannel> channel)
{
    channel_ = std::move(channel);
    std::weak_ptr<bool> alive = alive_;
    channel_->setEvents(DataChannelEvents{
        .onState =
            [this, alive](DataChannelState state) {
                if (!alive.expired()) onState(state);
            },
        .onMessage =
            [this, alive](std::vector<std::uint8_t> data, bool binary) {
                if (!alive.expired()) onMessage(std::move(data), binary);
            },
        .onBufferedAmountChange =
            [this, alive] {
                if (!alive.expired()) bufferedAmountChanged_.notify();
            },
    });
}

std::optional<std::uint64_t> DataChannelLink::maxMessageSize() const
{
    return channel_ ? channel_->maxMessageSize() : std::nullopt;
}

void DataChannelLink::onState(DataChannelState state)
{
    debugLog(std::string("onDataChannelState: ") + std::string(stateName(state)));
    // opened_ stays set, so a repeated open report cannot start a second proof. onOpen fires here
    // only when startProof() settled at once, without a plan or with kind none; otherwise
    // takeAsProof() fires it.
    if (state == DataChannelState::open && !opened_) {
        opened_ = true;
        startProof();
        if (proofState_ == ProofState::proven && events_.onOpen) {
            events_.onOpen();
        }
    } else if (state == DataChannelState::closed && events_.onClosed) {
        events_.onClosed();
    }
}

void DataChannelLink::startProof()
{
    if (!proof_.plan) {
        proofState_ = ProofState::proven;
        return;
    }
    plan_ = proof_.plan();
    switch (plan_.kind) {
    case ChannelProof::Kind::none:
        proofState_ = ProofState::proven;
        if (proof_.onConfirmed) proof_.onConfirmed({});
        return;
    case ChannelProof::Kind::refused:
        refuse(plan_.why);
        return;
    case ChannelProof::Kind::confirm:
        break;
    }
    // Set before our own proof goes out: a confirm message that arrives in waitingForOpen is
    // refused even if its proof matches.
    proofState_ = ProofState::waitingForPeer;
    // A peer that never proves itself would otherwise hold the attempt forever.
    proofDeadline_.expires_after(proof_.limit);
    // Cancelling the timer completes the wait with an error. The state is tested too, because a
    // wait that had already expired can still run its handler after the proof was accepted.
    proofDeadline_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& error) {
        if (!error && !alive.expired() && proofState_ == ProofState::waitingForPeer) {
            refuse("the other device sent no proof of the code in time");
        }
    });
    Json fields = Json::object();
    fields[std::string(proofMember)] = plan_.ownProof;
    const std::string text = encodeTypedMessage(commandConfirm, fields);
    // The first message on a channel that has just opened: nothing is queued
    // before it, so it need not wait for room.
    if (!channel_ || !channel_->send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), false)) {
        debugLog("channel send error: the channel refused the proof");
        if (events_.onSendFailed) events_.onSendFailed("the channel refused the proof");
    }
}

// Returns true when the message is used up here and must go no further. Once proven it returns
// false at once.
bool DataChannelLink::takeAsProof(const std::vector<std::uint8_t>& data, bool binary)
{
    if (!proof_.plan || proofState_ == ProofState::proven) {
        return false;
    }
    if (proofState_ == ProofState::refused) {
        return true; // the attempt is ending: nothing more is taken
    }
    std::optional<TypedMessage> command;
    if (!binary) {
        command = decodeTypedMessage(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    std::optional<std::string> proof;
    if (command && command->type == commandConfirm) {
        proof = readDataChannelCommand(std::move(*command)).proof;
    }
    // Anything but a matching confirm message ends the attempt at the first try: a binary message,
    // unreadable text, another command or a wrong proof.
    if (proofState_ == ProofState::waitingForOpen || !proof || !sameProof(*proof, plan_.expectedProof)) {
        // Named by its kind only: what it holds is not for the log.
        const std::string what = binary ? "a binary message" : command ? "\"" + command->type + "\"" : "a message";
        refuse(proof ? "the other device's proof does not match this code"
                     : "the other device sent " + what + " before proving it holds this code");
        return true;
    }
    // The state changes before the callbacks run, so proven() already holds when onOpen lets its
    // listener start sending.
    proofState_ = ProofState::proven;
    proofDeadline_.cancel();
    debugLog("the other device proved it holds the code");
    if (proof_.onConfirmed) proof_.onConfirmed(plan_.check);
    if (events_.onOpen) events_.onOpen();
    return true;
}

// Leaves the channel open and only reports through onRefused; whatever the peer sends afterwards
// is swallowed by takeAsProof().
void DataChannelLink::refuse(const std::string& why)
{
    proofState_ = ProofState::refused;
    proofDeadline_.cancel();
    debugLog("code proof refused: " + why);
    if (proof_.onRefused) proof_.onRefused(why);
}

void DataChannelLink::onMessage(std::vector<std::uint8_t> data, bool binary)
{
    if (takeAsProof(data, binary)) {
        return;
    }
    // Counted before decoding, so peerAnswers() accepts binary data, a pong or even unreadable
    // text as a sign of life.
    ++messagesHeard_;
    heard_.notify();
    if (binary) {
        if (events_.onBinary) events_.onBinary(std::move(data));
        return;
    }
    auto command = decodeTypedMessage(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (command && command->type == commandPing) {
        sendNow(commandPong);
    } else if (command && command->type != commandPong && events_.onRecvCommand) {
        events_.onRecvCommand(readDataChannelCommand(std::move(*command)));
    }
}

boost::asio::awaitable<bool> DataChannelLink::peerAnswers(std::chrono::milliseconds limit)
{
    if (!proven() || !channel_) {
        co_return false;
    }
    std::weak_ptr<bool> alive = alive_;
    const auto deadline = WakeSignal::Clock::now() + limit;
    // Read before the ping leaves, so that a quick answer counts: with 7 messages heard before, a
    // pong makes it 8 and the loop ends.
    const std::uint64_t before = messagesHeard_;
    sendNow(commandPing);
    while (!alive.expired() && messagesHeard_ == before && WakeSignal::Clock::now() < deadline) {
        co_await heard_.waitUntil(deadline);
    }
    co_return !alive.expired() && messagesHeard_ != before;
}

void DataChannelLink::sendNow(std::string_view name)
{
    debugLog(std::string("sendCommand: ") + std::string(name));
    const std::string text = encodeTypedMessage(name, nlohmann::ordered_json::object());
    if (channel_ && channel_->send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), false)) {
        bytesHanded_ += text.size();
    }
}

std::uint64_t DataChannelLink::bytesPassedOn() const
{
    if (!channel_) {
        return bytesHanded_;
    }
    const std::uint64_t buffered = channel_->bufferedAmount();
    // The proof sent by startProof() is not added to bytesHanded_ but can sit in the channel's
    // buffer, so the buffer can exceed the count; the result is then 0 instead of wrapping round.
    // With 5000 bytes handed over and 2000 buffered it is 3000.
    return bytesHanded_ > buffered ? bytesHanded_ - buffered : 0;
}

boost::asio::awaitable<void> DataChannelLink::sendCommand(std::string_view name, const nlohmann::ordered_json& fields)
{
    debugLog(std::string("sendCommand: ") + std::string(name) + ":" +
             fields.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    std::string text = encodeTypedMessage(name, fields);
    // send() takes a bare pointer; text lives in this coroutine's frame and so stays valid while
    // send() is suspended. sendBinary() takes its bytes by value for the same reason.
    co_await send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), false);
}

boost::asio::awaitable<void> DataChannelLink::sendBinary(std::vector<std::uint8_t> bytes)
{
    co_await send(bytes.data(), bytes.size(), true);
}

boost::asio::awaitable<void> DataChannelLink::drain(std::chrono::milliseconds limit)
{
    co_await waitForBufferedAtMost(0, WakeSignal::Clock::now() + limit);
}

boost::asio::awaitable<void> DataChannelLink::waitForBufferedAtMost(std::uint64_t amount,
                                                                    WakeSignal::Clock::time_point deadline)
{
    // The stack's buffered-amount event ends a wait early; a closed channel
    // sends nothing more.
    std::weak_ptr<bool> alive = alive_;
    const auto mustWait = [this, amount, deadline] {
        return channel_ && channel_->state() != DataChannelState::closed && channel_->bufferedAmount() > amount &&
               WakeSignal::Clock::now() < deadline;
    };
    if (!mustWait()) co_return;
    // Watched before the amount is read again, so no change falls between.
    const std::shared_ptr<DataChannel> channel = channel_;
    // The local copy keeps the channel alive across the waits, so unwatchBufferedAmount() reaches
    // the same object even after close() has emptied channel_.
    channel->watchBufferedAmount();
    while (mustWait()) {
        // Sleeps at most 10 ms at a time, so the amount and the channel's state are read again
        // even if no event comes.
        co_await bufferedAmountChanged_.waitUntil(
            std::min(deadline, WakeSignal::Clock::now() + std::chrono::milliseconds(10)));
        // Must come before mustWait() runs again, as that reads members of the link.
        if (alive.expired()) break;
    }
    channel->unwatchBufferedAmount();
}

boost::asio::awaitable<void> DataChannelLink::send(const std::uint8_t* data, std::size_t size, bool binary)
{
    // Hold back while the stack has about 1 MiB queued, but never more than a
    // second per message.
    std::weak_ptr<bool> alive = alive_;
    // The wait lasts while more than the given amount is queued, so 1048575 holds a message back
    // from exactly 1048576 bytes upwards. After the second is over the message is sent whatever
    // the queue holds.
    co_await waitForBufferedAtMost(bufferedAmountLimit - 1, WakeSignal::Clock::now() + brakeLimit);
    if (alive.expired() || !channel_) {
        co_return;
    }
    if (!channel_->send(data, size, binary)) {
        const std::string failure = "the channel refused the message";
        debugLog("channel send error: " + failure);
        if (events_.onSendFailed) events_.onSendFailed(failure);
        co_return;
    }
    bytesHanded_ += size;
}

void DataChannelLink::close()
{
    if (channel_) {
        // channel_ is emptied first, so a nested or second close() does nothing. Clearing the
        // events before closing keeps onClosed from firing for a close asked for on this side.
        auto channel = std::move(channel_);
        channel->setEvents({});
        channel->close();
    }
}

} // namespace tessaport
