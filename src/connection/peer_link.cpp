#include "connection/peer_link.hpp"

#include "common/debug_log.hpp"
#include "wire/json_member.hpp"
#include "connection/signaling_log_line.hpp"
#include "wire/signaling_message.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <limits>
#include <stdexcept>

namespace tessaport {
namespace {

constexpr std::string_view kWrongPeerUuid = "Wrong peer uuid: ";
constexpr std::string_view kOnIceCandidate = "onIceCandidate(";
constexpr std::string_view kChannelProtocol = "sctp";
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

std::string idText(const Json& id)
{
    return id.is_string() ? id.get<std::string>() : id.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json candidateJson(const IceCandidate& candidate)
{
    Json json;
    json[std::string(kCandidateMember)] = candidate.candidate;
    json[std::string(kSdpMidMember)] = candidate.sdpMid;
    json[std::string(kSdpMLineIndexMember)] = candidate.sdpMLineIndex;
    return json;
}

SessionDescription descriptionFrom(const Json& fields)
{
    const Json* description = jsonMember(fields, kDescriptionMember);
    if (description == nullptr) {
        throw std::runtime_error("no description");
    }
    auto type = stringMember(*description, kSdpTypeMember);
    auto sdp = stringMember(*description, kSdpMember);
    if (!type || !sdp) {
        throw std::runtime_error("malformed description");
    }
    return {std::move(*type), std::move(*sdp)};
}

IceCandidate candidateFrom(const Json& fields)
{
    const Json* candidate = jsonMember(fields, kCandidateMember);
    if (candidate == nullptr) {
        throw std::runtime_error("no candidate");
    }
    IceCandidate result;
    auto text = stringMember(*candidate, kCandidateMember);
    if (!text) {
        throw std::runtime_error("malformed candidate");
    }
    result.candidate = std::move(*text);
    // Other stacks may leave out the mid or the line index.
    result.sdpMid = stringMember(*candidate, kSdpMidMember).value_or("");
    if (const Json* index = jsonMember(*candidate, kSdpMLineIndexMember); index != nullptr && !index->is_null()) {
        if (!index->is_number_integer() || index->get<std::int64_t>() < 0
            || index->get<std::int64_t>() > std::numeric_limits<int>::max()) {
            throw std::runtime_error("malformed candidate");
        }
        result.sdpMLineIndex = index->get<int>();
    }
    return result;
}

} // namespace

PeerLink::PeerLink(std::shared_ptr<SignalingTransport> signaling, std::string code)
    : signaling_(std::move(signaling))
    , code_(std::move(code))
    , alive_(std::make_shared<bool>(true))
{
    if (!signaling_) {
        throw std::invalid_argument("PeerLink needs a signaling transport");
    }
    signaling_->addHandler([this, alive = std::weak_ptr<void>(alive_)](const std::string& type, const Json& fields) {
        if (!alive.expired()) {
            receive(type, fields);
        }
    });
}

PeerLink::~PeerLink()
{
    close();
}

void PeerLink::close()
{
    closed_ = true;
    early_.clear();
    if (auto peerConnection = std::exchange(peerConnection_, nullptr)) {
        peerConnection->close();
    }
}

std::shared_ptr<PeerLink> PeerLink::openLink(const std::weak_ptr<PeerLink>& weak)
{
    auto self = weak.lock();
    return self && !self->closed_ ? self : nullptr;
}

boost::asio::awaitable<void> PeerLink::start(Json iceServers, bool initiator)
{
    const std::weak_ptr<PeerLink> weak = weak_from_this();
    if (weak.expired()) {
        throw std::logic_error("PeerLink must be owned by a shared_ptr");
    }
    const auto executor = co_await boost::asio::this_coro::executor;
    executor_ = executor;

    const auto peerConnection = co_await peerConnectionFactory().create(executor, iceServers, eventsFor(weak));
    if (!peerConnection) {
        throw std::runtime_error("no peer connection");
    }
    {
        const auto self = openLink(weak);
        if (!self) {
            peerConnection->close();
            co_return;
        }
        peerConnection_ = peerConnection;
        Json peer;
        peer[std::string(kKeyMember)] = code_;
        peer[std::string(kInitiatorMember)] = initiator;
        signaling_->send(std::string(kPeerMessage), peer);
        for (auto& [type, fields] : std::exchange(early_, {})) {
            handle(std::move(type), std::move(fields));
        }
        if (!initiator) {
            co_return;
        }
        // Handed over while still connecting; the channel link waits for it to open.
        auto channel = peerConnection->createDataChannel(code_, reliableChannelOptions());
        if (onChannel) {
            onChannel(std::move(channel));
        }
    }
    try {
        if (!openLink(weak)) {
            co_return;
        }
        const SessionDescription offer = co_await peerConnection->createOffer();
        if (!openLink(weak)) {
            co_return;
        }
        co_await peerConnection->setLocalDescription(offer);
        if (const auto self = openLink(weak)) {
            self->sendDescription(kOfferMessage, offer);
        }
    } catch (const std::exception& error) {
        debugLog(signalingFailureLine(kSendSignalingPrefix, kOfferMessage, error.what()));
        reportFailure(weak);
    }
}

void PeerLink::reportFailure(const std::weak_ptr<PeerLink>& weak)
{
    if (const auto self = openLink(weak); self && self->onFailure) {
        self->onFailure();
    }
}

void PeerLink::receive(const std::string& type, const Json& fields)
{
    if (closed_) {
        return;
    }
    debugLog(signalingLogLine(kReceiveSignalingPrefix, type, fields));
    const Json* uuidMember = jsonMember(fields, kUuidMember);
    const Json uuid = uuidMember != nullptr ? *uuidMember : Json();
    if (type == kPeerMessage) {
        peerId_ = uuid;
        return;
    }
    if (uuid != peerId_) {
        debugLog(std::string(kWrongPeerUuid) + idText(uuid) + " != " + idText(peerId_));
        return;
    }
    if (type != kOfferMessage && type != kAnswerMessage && type != kCandidateMessage) {
        return;
    }
    if (!peerConnection_) {
        // Kept for when start has made the peer connection: a device that
        // joins late may get the other side's offer before that.
        if (early_.size() < kMaxEarlyMessages) {
            early_.emplace_back(type, fields);
        }
        return;
    }
    handle(type, fields);
}

void PeerLink::handle(std::string type, Json fields)
{
    boost::asio::co_spawn(*executor_, handleRemote(weak_from_this(), peerConnection_, std::move(type), std::move(fields)),
                          boost::asio::detached);
}

boost::asio::awaitable<void> PeerLink::handleRemote(std::weak_ptr<PeerLink> weak,
                                                    std::shared_ptr<PeerConnection> peerConnection, std::string type,
                                                    Json fields)
{
    bool refusedByTheStack = false; // rather than malformed
    try {
        if (!openLink(weak)) {
            co_return;
        }
        if (type == kCandidateMessage) {
            co_await peerConnection->addIceCandidate(candidateFrom(fields));
            co_return;
        }
        SessionDescription description = descriptionFrom(fields);
        refusedByTheStack = true;
        co_await peerConnection->setRemoteDescription(std::move(description));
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
    return events;
}

void PeerLink::sendCandidate(const IceCandidate& candidate)
{
    const Json candidateObject = candidateJson(candidate);
    debugLog(std::string(kOnIceCandidate) + candidateObject.dump(-1, ' ', false, Json::error_handler_t::replace) + ")");
    Json fields;
    fields[std::string(kKeyMember)] = code_;
    fields[std::string(kCandidateMember)] = candidateObject;
    try {
        signaling_->send(std::string(kCandidateMessage), fields);
    } catch (const std::exception& error) {
        // Runs from a peer-connection event: nothing may escape to the loop.
        debugLog(signalingFailureLine(kSendSignalingPrefix, kCandidateMessage, error.what()));
    }
}

void PeerLink::sendDescription(std::string_view type, const SessionDescription& description)
{
    Json descriptionObject;
    descriptionObject[std::string(kSdpMember)] = description.sdp;
    descriptionObject[std::string(kSdpTypeMember)] = description.type;
    Json fields;
    fields[std::string(kKeyMember)] = code_;
    fields[std::string(kDescriptionMember)] = descriptionObject;
    signaling_->send(std::string(type), fields);
}

} // namespace tessaport
