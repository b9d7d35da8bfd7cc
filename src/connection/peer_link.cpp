/*
 * Drives one WebRTC peer connection from signaling messages. The constructor subscribes to the
 * transport; start builds the connection and announces this side, and the initiator goes on to
 * make the channel and the offer. Incoming messages reach receive, which takes the peer's
 * announcement itself and passes offers, answers and candidates to handleRemote coroutines, or
 * parks them in early_ until there is a connection. Coroutines and event callbacks hold a weak
 * pointer and go through openLink before they use the link again, so closing or dropping it ends
 * them quietly.
 */
#include "connection/peer_link.hpp"

#include "common/debug_log.hpp"
#include "connection/signaling_log_line.hpp"
#include "wire/signaling_message.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <stdexcept>

namespace tessaport {
namespace {

constexpr std::string_view kWrongPeerUuid = "Wrong peer uuid: ";
constexpr std::string_view kOnIceCandidate = "onIceCandidate(";
constexpr std::string_view kChannelProtocol = "sctp";
// Bounds early_ for a peer that keeps sending before start has a connection: with 1000 messages
// waiting, the next one is dropped.
constexpr std::size_t kMaxEarlyMessages = 1000;

// Fully reliable and ordered. With a packet lifetime the stack gives up
// messages when the link loses packets, and whole stretches of a file go
// missing without any error.
DataChannelOptions reliableChannelOptions()
{
    DataChannelOptions options;
    options.ordered = true;
    options.protocol = kChannelProtocol;
    options.negotiated = false;
    return options;
}

std::string idText(const std::optional<std::string>& id)
{
    return id.value_or("null");
}

} // namespace

PeerLink::PeerLink(std::shared_ptr<SignalingTransport> signaling, std::string code, CodeProof codeProof)
    : signaling_(std::move(signaling)),
      code_(std::move(code)),
      codeProof_(codeProof),
      alive_(std::make_shared<bool>(true))
{
    if (!signaling_) {
        throw std::invalid_argument("PeerLink needs a signaling transport");
    }
    // weak_from_this is still empty inside a constructor, so the handler watches alive_ instead.
    // If the transport keeps the handler longer than this link lives, the expired pointer stops it
    // from using the captured this.
    signaling_->addHandler([this, alive = std::weak_ptr<void>(alive_)](const SignalingMessage& message) {
        if (!alive.expired()) {
            receive(message);
        }
    });
}

PeerLink::~PeerLink()
{
    close();
}

void PeerLink::close()
{
    // Set before the connection closes, so that an event raised by closing finds openLink
    // returning null and reaches no callback.
    closed_ = true;
    early_.clear();
    // The exchange leaves peerConnection_ null, so a second close, such as the destructor's, does
    // nothing more.
    if (auto peerConnection = std::exchange(peerConnection_, nullptr)) {
        peerConnection->close();
    }
}

// Gives a strong pointer only while the link exists and is not closed. Callers hold it for one
// synchronous step and release it before the next co_await, so a suspended coroutine does not keep
// the link alive.
std::shared_ptr<PeerLink> PeerLink::openLink(const std::weak_ptr<PeerLink>& weak)
{
    auto self = weak.lock();
    return self && !self->closed_ ? self : nullptr;
}

boost::asio::awaitable<void> PeerLink::start(IceServerList iceServers, bool initiator)
{
    const std::weak_ptr<PeerLink> weak = weak_from_this();
    // Without a shared owner the weak pointer would be empty and openLink would report a closed
    // link each time, so start would end without a word.
    if (weak.expired()) {
        throw std::logic_error("PeerLink must be owned by a shared_ptr");
    }
    const auto executor = co_await boost::asio::this_coro::executor;
    // Kept for handle, which runs outside a coroutine. It is set before peerConnection_, and
    // receive calls handle only once that exists.
    executor_ = executor;

    const auto peerConnection = co_await peerConnectionFactory().create(executor, iceServers, eventsFor(weak));
    if (!peerConnection) {
        throw std::runtime_error("no peer connection");
    }
    {
        // The link may have been closed while create was suspended. close() could not see the new
        // connection then, so it has to be closed here.
        const auto self = openLink(weak);
        if (!self) {
            peerConnection->close();
            co_return;
        }
        peerConnection_ = peerConnection;
        authentication_ = std::make_unique<CodeAuthentication>(code_, initiator);
        // An announcement that came before authentication_ existed only left its share in
        // peerShare_; the key is derived from it now. Without a share this does nothing, and
        // receive calls it again later.
        takePeerShare();
        signaling_->send(peerMessage(code_, initiator, authentication_->ownShare()));
        // Needs peerConnection_, which handle passes on. The exchange empties early_ first, and
        // the messages are started in the order they arrived.
        for (auto& message : std::exchange(early_, {})) {
            handle(std::move(message));
        }
        // The other side is done here: handleRemote answers the offer when it comes, and the
        // channel arrives by onDataChannel.
        if (!initiator) {
            co_return;
        }
    }
    // Handed over while still connecting; the channel link waits for it to open.
    auto channel = co_await peerConnection->createDataChannel(code_, reliableChannelOptions());
    if (const auto self = openLink(weak)) {
        if (self->onChannel) {
            self->onChannel(std::move(channel));
        }
    } else {
        co_return;
    }
    try {
        // The channel must exist by now, as an offer made without one would not describe any data
        // channel. From here on a failure goes to onFailure instead of the caller.
        const SessionDescription offer = co_await peerConnection->createOffer();
        if (!openLink(weak)) {
            co_return;
        }
        // Applied before the offer is sent, so that an answer cannot reach a connection that has
        // no local offer yet.
        co_await peerConnection->setLocalDescription(offer);
        if (const auto self = openLink(weak)) {
            self->sendDescription(kOfferMessage, offer);
        }
    } catch (const std::exception& error) {
        debugLog(signalingFailureLine(kSendSignalingPrefix, kOfferMessage, error.what()));
        reportFailure(weak);
    }
}

// Static and weak because coroutines call it after a suspension, when the link may be gone; a
// closed link reports nothing.
void PeerLink::reportFailure(const std::weak_ptr<PeerLink>& weak)
{
    if (const auto self = openLink(weak); self && self->onFailure) {
        self->onFailure();
    }
}

void PeerLink::receive(const SignalingMessage& message)
{
    if (closed_) {
        return;
    }
    const std::string& type = message.type;
    debugLog(signalingLogLine(kReceiveSignalingPrefix, type, signalingFields(message)));
    // Comes before the sender check because it sets the id that check compares with. A repeated
    // announcement replaces id and share. One without a share leaves key_ as it was, which does no
    // harm to channelProof: it looks at peerShare_ first.
    if (type == kPeerMessage) {
        metPeer_ = true;
        peerId_ = message.senderId;
        peerShare_ = message.codeShare;
        takePeerShare();
        return;
    }
    // Before the first announcement peerId_ is empty, so a message that names a sender is dropped
    // here and not queued.
    if (message.senderId != peerId_) {
        debugLog(std::string(kWrongPeerUuid) + idText(message.senderId) + " != " + idText(peerId_));
        return;
    }
    if (type != kOfferMessage && type != kAnswerMessage && type != kCandidateMessage) {
        return;
    }
    if (!peerConnection_) {
        // Kept for when start has made the peer connection: a device that
        // joins late may get the other side's offer before that.
        if (early_.size() < kMaxEarlyMessages) {
            early_.push_back(message);
        }
        return;
    }
    handle(message);
}

// Called by both start and receive: whichever runs second finds the secret and the share together
// and derives the key.
void PeerLink::takePeerShare()
{
    if (!authentication_ || !peerShare_) {
        return;
    }
    // A missing peer id counts as empty text. A share that gives no key also clears an earlier
    // key, so channelProof then names the share as unusable.
    key_ = authentication_->keyWith(*peerShare_, signaling_->announcedId(), peerId_.value_or(""));
    if (!key_) {
        debugLog("the other device's code share is no group element");
    }
}

// Where only why is filled in, kind keeps the default of ChannelProof. CodeProof::whenOffered
// excuses a missing share only: a peer that sent an unusable one is treated the same as under
// required.
ChannelProof PeerLink::channelProof() const
{
    ChannelProof proof;
    if (!peerShare_) {
        if (codeProof_ == CodeProof::whenOffered) {
            proof.kind = ChannelProof::Kind::none;
        } else {
            proof.why = "the other device offered no proof of the code";
        }
        return proof;
    }
    if (!key_ || !peerConnection_) {
        proof.why = "the other device's code share cannot be used";
        return proof;
    }
    const auto remoteFingerprint = peerConnection_->remoteFingerprint();
    if (!remoteFingerprint) {
        proof.why = "the other device's description names no certificate";
        return proof;
    }
    // Both fingerprints go in, the own one first, so the proof belongs to this very connection and
    // not to the code alone.
    auto confirmation = key_->confirmation(peerConnection_->localFingerprint(), *remoteFingerprint);
    proof.kind = ChannelProof::Kind::confirm;
    proof.ownProof = std::move(confirmation.ownProof);
    proof.expectedProof = std::move(confirmation.expectedProof);
    proof.check = std::move(confirmation.check);
    return proof;
}

void PeerLink::handle(SignalingMessage message)
{
    boost::asio::co_spawn(*executor_, handleRemote(weak_from_this(), peerConnection_, std::move(message)),
                          boost::asio::detached);
}

// Static, with parameters by value: the coroutine owns the message and a share of the connection,
// and both outlast the link if it goes away during a suspension.
boost::asio::awaitable<void> PeerLink::handleRemote(std::weak_ptr<PeerLink> weak,
                                                    std::shared_ptr<PeerConnection> peerConnection,
                                                    SignalingMessage message)
{
    const std::string& type = message.type;
    bool refusedByTheStack = false; // rather than malformed
    try {
        if (!openLink(weak)) {
            co_return;
        }
        if (type == kCandidateMessage) {
            if (!message.candidate) {
                throw std::runtime_error("malformed candidate");
            }
            co_await peerConnection->addIceCandidate(std::move(*message.candidate));
            co_return;
        }
        if (!message.description) {
            throw std::runtime_error("malformed description");
        }
        // Set once the description is known to be present, and not for candidates. Any later
        // exception, including one from making or sending the answer, therefore ends in onFailure.
        refusedByTheStack = true;
        co_await peerConnection->setRemoteDescription(std::move(*message.description));
        if (type != kOfferMessage || !openLink(weak)) {
            co_return;
        }
        const SessionDescription answer = co_await peerConnection->createAnswer();
        if (!openLink(weak)) {
            co_return;
        }
        co_await peerConnection->setLocalDescription(answer);
        if (const auto self = openLink(weak)) {
            self->sendDescription(kAnswerMessage, answer);
        }
    } catch (const std::exception& error) {
        debugLog(signalingFailureLine(kReceiveSignalingPrefix, type, error.what()));
        // A malformed message is dropped, as is a candidate the stack cannot
        // use; a description it refuses leaves nothing to connect with.
        if (refusedByTheStack) {
            reportFailure(weak);
        }
    }
}

// The link owns the connection these callbacks are made for, so a strong pointer in them could
// form a cycle. The link's own callbacks are looked up when an event fires, so one assigned after
// start still counts.
PeerConnectionEvents PeerLink::eventsFor(const std::weak_ptr<PeerLink>& weak)
{
    PeerConnectionEvents events;
    events.onIceCandidate = [weak](IceCandidate candidate) {
        if (const auto self = openLink(weak)) {
            self->sendCandidate(candidate);
        }
    };
    events.onDataChannel = [weak](std::shared_ptr<DataChannel> channel) {
        if (const auto self = openLink(weak); self && self->onChannel) {
            self->onChannel(std::move(channel));
        }
    };
    events.onConnectionState = [weak](PeerConnectionState state) {
        if (const auto self = openLink(weak); self && self->onConnectionState) {
            self->onConnectionState(state);
        }
    };
    events.onLocalAddress = [weak](std::string address) {
        if (const auto self = openLink(weak); self && self->onLocalAddress) {
            self->onLocalAddress(std::move(address));
        }
    };
    return events;
}

void PeerLink::sendCandidate(const IceCandidate& candidate)
{
    const Json candidateObject = candidateJson(candidate);
    // By default dump throws on invalid UTF-8. This line stands outside the try, so bad bytes are
    // replaced instead.
    debugLog(std::string(kOnIceCandidate) + candidateObject.dump(-1, ' ', false, Json::error_handler_t::replace) + ")");
    try {
        signaling_->send(candidateMessage(code_, candidate));
    } catch (const std::exception& error) {
        // Runs from a peer-connection event: nothing may escape to the loop.
        debugLog(signalingFailureLine(kSendSignalingPrefix, kCandidateMessage, error.what()));
    }
}

// Lets a send failure through: both callers are inside a try that turns it into onFailure.
void PeerLink::sendDescription(std::string_view type, const SessionDescription& description)
{
    signaling_->send(descriptionMessage(type, code_, description));
}

} // namespace tessaport
