/*
 * Plays the far end of a transfer in-process, so that a test can drive a real engine one message
 * at a time. ScriptedPeer installs a ScriptedFactory, and the engine's request for a peer
 * connection comes back as a ScriptedPeerConnection with a ScriptedProver for the code. The
 * channel is either handed to the engine by the factory or created by the engine, depending on the
 * task's mode. Factory, connections and peer share one Doubles object, where the test finds the
 * channels again. The task must report its code before it asks for a connection, because the
 * prover is built from that code.
 */
#include "scripted_peer.hpp"

#include "connection/code_authentication.hpp"
#include "connection/local_key_registry.hpp"
#include "connection/local_signaling.hpp"
#include "transfer/protocol.hpp"
#include "wire/typed_message.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace tessaport::test {

namespace asio = boost::asio;

namespace {

// The values are dumped as JSON, so a string id keeps its quotes: request_data "item" 250. A field
// that is missing shows as null instead of throwing.
std::string describeCommand(const std::string& type, const Json& fields)
{
    if (type == commandRequestData) {
        return type + " " + fields.value("id", Json()).dump() + " " + fields.value("startpos", Json()).dump();
    }
    return type;
}

// A message starts with an 8-byte position. With asPart the rest counts as payload, so 58 bytes at
// position 250 read "part 250+50"; without it only the position is shown. The caller has to say
// which it is, since the bytes alone do not tell a part without payload from an acknowledgement.
std::string describeBinary(const Bytes& bytes, bool asPart)
{
    auto position = readPosition(bytes.data(), bytes.size());
    if (!position) {
        return "short binary of " + std::to_string(bytes.size());
    }
    if (!asPart) {
        return "ack " + std::to_string(*position);
    }
    return "part " + std::to_string(*position) + "+" + std::to_string(bytes.size() - 8);
}

std::string describeText(const Bytes& bytes)
{
    auto command = decodeTypedMessage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return command ? describeCommand(command->type, command->fields) : "unreadable text";
}

// The certificates the engine and the scripted peer stand for.
constexpr std::string_view engineFingerprint = "sha-256 EN:GI:NE";
// ScriptedPeerConnection reports these two to the engine as local and remote, and ScriptedProver
// uses them the other way round. Both sides have to name the same pair for the proofs to fit
// together.
constexpr std::string_view peerFingerprint = "sha-256 SC:RI:PT";

} // namespace

// The scripted peer's half of the code proof: it announces itself for the
// code through the process's own signaling hub, as a real peer would, and
// takes the engine's share from the engine's announcement.
class ScriptedProver {
public:
    ScriptedProver(const asio::any_io_executor& executor, const std::string& code, bool initiator)
        : transport_(std::make_shared<LocalSignaling>(executor)), authentication_(code, initiator)
    {
        // The handler is in place before the announcement goes out, so a reply to it cannot be
        // missed. It keeps a plain pointer to this object, which therefore must stay at one
        // address; the factory holds it in a shared_ptr.
        transport_->addHandler([this](const SignalingMessage& message) {
            if (message.type == kPeerMessage && message.codeShare) {
                key_ = authentication_.keyWith(*message.codeShare, "", "");
            }
        });
        transport_->send(peerMessage(code, initiator, authentication_.ownShare()));
    }
    bool keyed() const { return key_.has_value(); }
    // Needs keyed() to be true first, as key_ is dereferenced unchecked. The peer's fingerprint
    // comes first because it is the prover's own.
    std::string proof() const { return key_->confirmation(peerFingerprint, engineFingerprint).ownProof; }

private:
    std::shared_ptr<LocalSignaling> transport_;
    CodeAuthentication authentication_;
    std::optional<CodeKey> key_;
};

ScriptedChannel::ScriptedChannel(std::string label, bool engineSends)
    : label_(std::move(label)), engineSends_(engineSends)
{
}

// A message of exactly the maximum size still passes. Refused messages leave no trace in sent_ or
// the transcript, so what a test reads there is what was accepted.
bool ScriptedChannel::send(const std::uint8_t* data, std::size_t size, bool binary)
{
    // As the stack: nothing goes out on a channel that is not open, and the
    // adapter refuses a message above the peer's limit.
    if (refuseSends_ || state_ != DataChannelState::open || (maxMessageSize_ && size > *maxMessageSize_)) {
        return false;
    }
    if (!binary) {
        auto command = decodeTypedMessage(std::string_view(reinterpret_cast<const char*>(data), size));
        // The engine's proof is kept aside and returns early: it shows up neither in commands()
        // nor in the transcript, and it adds nothing to the buffered amount. Scripts can thus
        // count messages from the item list on.
        if (command && command->type == commandConfirm) {
            engineProof_ = command->fields.value(std::string(proofMember), std::string());
            return true;
        }
    }
    if (stopped_) {
        bufferedAmount_ += size;
    }
    Message message{binary, Bytes(data, data + size)};
    transcript_.push_back("-> " + (binary ? describeBinary(message.bytes, engineSends_) : describeText(message.bytes)));
    sent_.push_back(std::move(message));
    return true;
}

// Replays an open state to a handler that is attached late, which would otherwise wait for a
// change that has already happened. Events without an onState handler count as detached.
void ScriptedChannel::setEvents(DataChannelEvents events)
{
    events_ = std::move(events);
    attached_ = static_cast<bool>(events_.onState);
    if (state_ == DataChannelState::open && events_.onState) {
        events_.onState(state_);
    }
}

// The engine's own closing sets closed_ and raises no event. reportClosed() is the reverse: it
// raises the event and leaves closed_ alone, so closed() tells a test which side did it.
void ScriptedChannel::close()
{
    closed_ = true;
    state_ = DataChannelState::closed;
}

// The state event comes before the proof, so the engine knows the channel is open when the first
// message arrives. A prover without a key yet sends nothing, and nothing sends the proof later;
// takenChannel() waits for readyToProve() for this reason. The proof bypasses deliverText() to
// stay out of the transcript.
void ScriptedChannel::open()
{
    state_ = DataChannelState::open;
    if (events_.onState) events_.onState(state_);
    if (prover_ && prover_->keyed() && events_.onMessage) {
        const std::string text = encodeTypedMessage(commandConfirm, Json{{std::string(proofMember), prover_->proof()}});
        events_.onMessage(Bytes(text.begin(), text.end()), false);
    }
}

bool ScriptedChannel::readyToProve() const
{
    return !prover_ || prover_->keyed();
}

void ScriptedChannel::reportClosed()
{
    state_ = DataChannelState::closed;
    if (events_.onState) events_.onState(state_);
}

void ScriptedChannel::deliverCommand(std::string_view type, Json fields)
{
    deliverText(encodeTypedMessage(type, fields));
}

void ScriptedChannel::deliverText(const std::string& text)
{
    Bytes bytes(text.begin(), text.end());
    // Recorded before the handler runs: the engine may answer from inside it, and the answer has
    // to follow its cause in the transcript.
    transcript_.push_back("<- " + describeText(bytes));
    if (events_.onMessage) events_.onMessage(std::move(bytes), false);
}

void ScriptedChannel::deliverBinary(Bytes bytes)
{
    // Directions mirror each other: when the engine sends parts, binaries from the peer are
    // acknowledgements, and the other way round.
    transcript_.push_back("<- " + describeBinary(bytes, !engineSends_));
    if (events_.onMessage) events_.onMessage(std::move(bytes), true);
}

void ScriptedChannel::deliverPart(std::int64_t position, const Bytes& payload)
{
    deliverBinary(encodeDataPart(position, payload.data(), payload.size()));
}

void ScriptedChannel::deliverAcknowledgement(std::int64_t position)
{
    deliverBinary(encodePosition(position));
}

// Replaces the amount, including what stopMoving() has added up. It is stored before the event so
// that a handler asking for bufferedAmount() sees the new value.
void ScriptedChannel::setBufferedAmount(std::uint64_t amount)
{
    bufferedAmount_ = amount;
    if (events_.onBufferedAmountChange) events_.onBufferedAmountChange();
}

std::vector<SentCommand> ScriptedChannel::commands() const
{
    std::vector<SentCommand> result;
    for (const Message& message : sent_) {
        if (message.binary) continue;
        auto command = decodeTypedMessage(
            std::string_view(reinterpret_cast<const char*>(message.bytes.data()), message.bytes.size()));
        if (!command) throw std::runtime_error("the engine sent a text that is not a command");
        result.push_back({command->type, command->fields});
    }
    return result;
}

std::vector<std::string> ScriptedChannel::commandTypes() const
{
    std::vector<std::string> types;
    for (const SentCommand& command : commands())
        types.push_back(command.type);
    return types;
}

// Reads each binary message as a data part and cuts off the 8 position bytes. On a channel where
// the engine receives, the same messages come out as parts with an empty payload, which
// acknowledgements() relies on and checks.
std::vector<SentPart> ScriptedChannel::parts() const
{
    std::vector<SentPart> result;
    for (const Message& message : sent_) {
        if (!message.binary) continue;
        auto position = readPosition(message.bytes.data(), message.bytes.size());
        if (!position) throw std::runtime_error("the engine sent a binary message without a position");
        result.push_back({*position, Bytes(message.bytes.begin() + 8, message.bytes.end())});
    }
    return result;
}

std::vector<std::int64_t> ScriptedChannel::acknowledgements() const
{
    std::vector<std::int64_t> result;
    for (const SentPart& part : parts()) {
        if (!part.payload.empty()) throw std::runtime_error("an acknowledgement with a payload");
        result.push_back(part.position);
    }
    return result;
}

namespace {
class ScriptedPeerConnection;
}

// State shared by the test's ScriptedPeer, the factory and the connections. The flags are read
// when a connection is asked for, so changing them does not affect connections already made.
struct ScriptedPeer::Doubles {
    std::string code; // the latest the task reported
    std::vector<std::shared_ptr<ScriptedChannel>> channels; // one per attempt
    std::vector<std::shared_ptr<ScriptedPeerConnection>> peerConnections;
    bool offerChannel = true;
    bool hold = false;
    bool refuse = false;
    std::vector<std::shared_ptr<asio::steady_timer>> held;
};

namespace {

class ScriptedPeerConnection : public PeerConnection {
public:
    ScriptedPeerConnection(PeerConnectionEvents events, std::shared_ptr<ScriptedPeer::Doubles> doubles,
                           std::shared_ptr<ScriptedProver> prover)
        : events(std::move(events)), doubles_(std::move(doubles)), prover_(std::move(prover))
    {
    }

    asio::awaitable<std::shared_ptr<DataChannel>> createDataChannel(std::string label, DataChannelOptions) override
    {
        // Created by the engine, so the engine is the receiving side here and its binaries are
        // described as acknowledgements.
        auto channel = std::make_shared<ScriptedChannel>(label, false);
        channel->setProver(prover_);
        if (auto doubles = doubles_.lock()) doubles->channels.push_back(channel);
        co_return channel;
    }
    asio::awaitable<SessionDescription> createOffer() override { co_return SessionDescription{"offer", "v=0"}; }
    asio::awaitable<SessionDescription> createAnswer() override { co_return SessionDescription{"answer", "v=0"}; }
    asio::awaitable<void> setLocalDescription(SessionDescription) override { co_return; }
    asio::awaitable<void> setRemoteDescription(SessionDescription) override { co_return; }
    asio::awaitable<void> addIceCandidate(IceCandidate) override { co_return; }
    void close() override { closed = true; }
    std::string localFingerprint() const override { return std::string(engineFingerprint); }
    std::optional<std::string> remoteFingerprint() const override { return std::string(peerFingerprint); }

    PeerConnectionEvents events;
    bool closed = false;

private:
    // The doubles keep their peer connections: a strong pointer back would be a cycle.
    std::weak_ptr<ScriptedPeer::Doubles> doubles_;
    std::shared_ptr<ScriptedProver> prover_;
};

class ScriptedFactory : public PeerConnectionFactory {
public:
    explicit ScriptedFactory(std::shared_ptr<ScriptedPeer::Doubles> doubles) : doubles_(std::move(doubles)) {}

    asio::awaitable<std::shared_ptr<PeerConnection>> create(asio::any_io_executor executor, const IceServerList&,
                                                            PeerConnectionEvents events) override
    {
        // The coroutine keeps its own pointer to the shared state, because the factory may be
        // replaced and destroyed while a held request is still waiting.
        auto doubles = doubles_;
        if (doubles->hold) {
            // The timer has no reachable expiry and serves as a gate that opens on cancel().
            // Cancelling completes the wait with an error, which redirect_error stores; without it
            // the release would throw here.
            auto gate = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
            doubles->held.push_back(gate);
            boost::system::error_code released;
            co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, released));
        }
        // Looked at after the gate, so a request that was held can still be refused once it is
        // released.
        if (doubles->refuse) {
            throw std::runtime_error("no peer connection");
        }
        // The scripted peer initiates when it offers the channel.
        auto prover = std::make_shared<ScriptedProver>(executor, doubles->code, doubles->offerChannel);
        auto peerConnection = std::make_shared<ScriptedPeerConnection>(std::move(events), doubles, prover);
        doubles->peerConnections.push_back(peerConnection);
        if (doubles->offerChannel) {
            // The initiating peer's channel arrives as an event, like the stack's.
            auto channel = std::make_shared<ScriptedChannel>("scripted", true);
            channel->setProver(prover);
            doubles->channels.push_back(channel);
            // Posted instead of called, so the event comes in a later step of the loop and not
            // from inside create(), before the engine has been given its connection.
            asio::post(executor, [onDataChannel = peerConnection->events.onDataChannel, channel] {
                if (onDataChannel) onDataChannel(channel);
            });
        }
        co_return peerConnection;
    }

private:
    std::shared_ptr<ScriptedPeer::Doubles> doubles_;
};

} // namespace

// The factory is set outside this object, so use one ScriptedPeer at a time: a second one would
// replace the factory, and whichever is destroyed first would take it away from the other.
ScriptedPeer::ScriptedPeer() : doubles_(std::make_shared<Doubles>())
{
    setPeerConnectionFactory(std::make_shared<ScriptedFactory>(doubles_));
}

ScriptedPeer::~ScriptedPeer()
{
    setPeerConnectionFactory(nullptr);
}

std::string ScriptedPeer::issuedCode()
{
    return LocalKeyRegistry::instance().answer("/key").answer.code;
}

// The callback is wrapped before the task is spawned, so that the first code is caught too. The
// code is stored before the task's previous callback runs. Both lambdas point to this object, so
// it must outlive the task's run.
void ScriptedPeer::start(std::shared_ptr<TransferTask> task)
{
    task_ = std::move(task);
    doubles_->offerChannel = task_->mode() != KavrelTaskMode::receiveFile;
    OnCode shown = task_->onCode;
    task_->onCode = [this, shown](const std::string& code) {
        codes.push_back(code);
        doubles_->code = code;
        if (shown) shown(code);
    };
    asio::co_spawn(loop, task_->run(), [this](std::exception_ptr failure, TaskResult taskResult) {
        // Leaves through the loop, so an exception from the task surfaces in the test's own call
        // to runUntil() or runReady().
        if (failure) std::rethrow_exception(failure);
        result = taskResult;
    });
}

// The condition is checked before the clock, so one that already holds gives true even with a
// limit of zero. The loop then runs one handler at a time and waits at most 10 ms per turn, or
// less near the end: with 4 ms left it waits 4 ms.
bool ScriptedPeer::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // A loop that ran out of work stays stopped and would return at once from every later run
        // until it is restarted.
        if (loop.stopped()) {
            loop.restart();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Zero handlers can mean that the slice passed or that no work is left; stopped() tells
        // them apart. Pending timers count as work, so a paused engine does not end the wait
        // early.
        if (loop.run_one_for(
                std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(10))) == 0 &&
            loop.stopped()) {
            // Nothing is left to run: nothing will change any more.
            loop.restart();
            return done();
        }
    }
    return true;
}

void ScriptedPeer::runReady()
{
    if (loop.stopped()) {
        loop.restart();
    }
    // Also runs handlers that become ready along the way, so a whole chain of posted steps is
    // carried out. Timers that have expired by now run as well.
    loop.poll();
}

bool ScriptedPeer::runToResult(std::chrono::milliseconds limit)
{
    return runUntil([this] { return result.has_value(); }, limit);
}

std::size_t ScriptedPeer::peerConnections() const
{
    return doubles_->peerConnections.size();
}

bool ScriptedPeer::peerConnectionClosed(std::size_t attempt) const
{
    // False also when there is no such attempt. The index counts connections that were made: a
    // refused or held request has no entry.
    return attempt < doubles_->peerConnections.size() && doubles_->peerConnections[attempt]->closed;
}

// The pointer stays valid as long as the peer, since channels are added to the list and not taken
// out.
ScriptedChannel* ScriptedPeer::channel(std::size_t attempt) const
{
    return attempt < doubles_->channels.size() ? doubles_->channels[attempt].get() : nullptr;
}

ScriptedChannel& ScriptedPeer::takenChannel(std::size_t attempt)
{
    // Leaves the channel unopened, so a test can still set limits on it. Gives up after the
    // default 5 seconds; the message counts attempts from 1, the argument from 0.
    if (!runUntil(
            [&] { return channel(attempt) && channel(attempt)->attached() && channel(attempt)->readyToProve(); })) {
        throw std::runtime_error("no data channel for attempt " + std::to_string(attempt + 1));
    }
    return *channel(attempt);
}

ScriptedChannel& ScriptedPeer::openChannel(std::size_t attempt)
{
    ScriptedChannel& opened = takenChannel(attempt);
    opened.open();
    runReady();
    return opened;
}

void ScriptedPeer::reportConnectionState(PeerConnectionState state)
{
    if (doubles_->peerConnections.empty()) {
        throw std::runtime_error("no peer connection to report a state of");
    }
    // Calls the engine's handler directly, so its immediate effects are there on return; what it
    // posts needs another run of the loop.
    auto& onState = doubles_->peerConnections.back()->events.onConnectionState;
    if (onState) onState(state);
}

void ScriptedPeer::holdPeerConnections()
{
    doubles_->hold = true;
}

std::size_t ScriptedPeer::heldPeerConnections() const
{
    return doubles_->held.size();
}

void ScriptedPeer::releasePeerConnections()
{
    doubles_->hold = false;
    // The list is emptied first, so heldPeerConnections() drops to zero at once. Cancelling only
    // queues the waiting requests; they go on when the loop runs next.
    for (auto& gate : std::exchange(doubles_->held, {})) {
        gate->cancel();
    }
}

void ScriptedPeer::refusePeerConnections()
{
    doubles_->refuse = true;
}

} // namespace tessaport::test
