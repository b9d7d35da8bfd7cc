/*
 * Drives one WebRTC peer connection from an event loop while the stack does its work on its
 * signaling thread. An operation hands a task to onSignaling and suspends in awaitStack until the
 * task, or a stack observer it registered, settles a StackCompletion. Reports travel the other
 * way: Observer turns stack callbacks into work posted to the loop, which passes them to the
 * handlers in events_. create() has to finish first, since the operations dereference the peer it
 * stores. close() sets closing_, which silences later Observer reports, and then has the closed
 * state reported by a path of its own.
 */
#include "connection/rtc/rtc_peer_connection.hpp"

#include "common/debug_log.hpp"
#include "connection/rtc/rtc_data_channel.hpp"
#include "connection/rtc/stack_completion.hpp"

#include <api/data_channel_interface.h>
#include <api/jsep.h>
#include <api/make_ref_counted.h>
#include <api/set_local_description_observer_interface.h>
#include <api/set_remote_description_observer_interface.h>
#include <p2p/base/port.h>
#include <pc/media_session.h>
#include <pc/session_description.h>
#include <rtc_base/rtc_certificate.h>
#include <rtc_base/ssl_fingerprint.h>

#include <stdexcept>
#include <variant>

namespace tessaport {
namespace {

constexpr std::string_view candidatePrefix = "candidate:";
constexpr std::string_view sdpCandidatePrefix = "a=candidate:";

using Done = std::monostate; // the outcome of a call that returns nothing

// The stack's new and connecting states merge into one, so handlers cannot tell a connection that
// has not started from one under way.
PeerConnectionState toState(webrtc::PeerConnectionInterface::PeerConnectionState state)
{
    using Stack = webrtc::PeerConnectionInterface::PeerConnectionState;
    switch (state) {
    case Stack::kNew:
    case Stack::kConnecting:
        return PeerConnectionState::connecting;
    case Stack::kConnected:
        return PeerConnectionState::connected;
    case Stack::kDisconnected:
        return PeerConnectionState::disconnected;
    case Stack::kFailed:
        return PeerConnectionState::failed;
    case Stack::kClosed:
        return PeerConnectionState::closed;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so without this
    // line such a value would run off the end of the function, which is undefined behaviour.
    return PeerConnectionState::failed;
}

// A host candidate is bound to the address it names; a reflexive one was
// learnt through the address it names as related. A relayed one names the
// relay's addresses only.
std::string localAddress(const cricket::Candidate& candidate)
{
    // Only the IP part is returned; the port is left out.
    if (candidate.type() == cricket::LOCAL_PORT_TYPE) {
        return candidate.address().ipaddr().ToString();
    }
    if (candidate.type() == cricket::STUN_PORT_TYPE || candidate.type() == cricket::PRFLX_PORT_TYPE) {
        return candidate.related_address().ipaddr().ToString();
    }
    // Relayed candidates and unknown types give an empty string. The observer still passes it on,
    // so an onLocalAddress handler must expect an empty address.
    return {};
}

// Turns text into the stack's own description object, owned by the caller. Bad input throws on the
// event loop, before any task for the signaling thread exists.
std::unique_ptr<webrtc::SessionDescriptionInterface> parseDescription(const SessionDescription& description)
{
    const auto type = webrtc::SdpTypeFromString(description.type);
    if (!type) {
        throw std::runtime_error("unknown session description type: " + description.type);
    }
    webrtc::SdpParseError error;
    auto parsed = webrtc::CreateSessionDescription(*type, description.sdp, &error);
    if (!parsed) {
        throw std::runtime_error("invalid session description: " + error.description);
    }
    return parsed;
}

// Gives the algorithm, a space and the digest as colon-separated hex, in the form "sha-256
// AB:CD:...". Local and remote fingerprints both come from here, so the two strings are
// comparable; the same certificate hashed with another algorithm gives a different text.
std::string fingerprintText(const rtc::SSLFingerprint& fingerprint)
{
    return fingerprint.algorithm + " " + fingerprint.GetRfc4572Fingerprint();
}

// The one certificate fingerprint that a description names; nullopt when it
// names none, or different ones for different transports.
std::optional<std::string> descriptionFingerprint(const webrtc::SessionDescriptionInterface& description)
{
    // Stays empty when the description has no transports at all, which then also yields nullopt.
    std::optional<std::string> found;
    for (const cricket::TransportInfo& transport : description.description()->transport_infos()) {
        const auto& fingerprint = transport.description.identity_fingerprint;
        // One transport without a fingerprint voids the whole result, even if the others agree.
        if (!fingerprint) {
            return std::nullopt;
        }
        std::string text = fingerprintText(*fingerprint);
        // Transports naming X and X give X; X followed by Y gives nullopt, so a result covers
        // every transport.
        if (found && *found != text) {
            return std::nullopt;
        }
        found = std::move(text);
    }
    return found;
}

// Carries the outcome of CreateOffer or CreateAnswer from the stack's callback into the completion
// that the coroutine awaits. Each callback path settles the completion, since otherwise the
// coroutine would stay suspended.
class CreateDescriptionObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    explicit CreateDescriptionObserver(std::shared_ptr<StackCompletion<SessionDescription>> completion)
        : completion_(std::move(completion))
    {
    }

    void OnSuccess(webrtc::SessionDescriptionInterface* description) override
    {
        // The stack hands over ownership through a bare pointer. Wrapping it at once frees the
        // description on the failure path as well.
        const std::unique_ptr<webrtc::SessionDescriptionInterface> owned(description);
        SessionDescription result{webrtc::SdpTypeToString(owned->GetType()), {}};
        if (!owned->ToString(&result.sdp)) {
            completion_->fail("the session description cannot be written");
            return;
        }
        completion_->succeed(std::move(result));
    }

    void OnFailure(webrtc::RTCError error) override { completion_->fail(error.message()); }

private:
    std::shared_ptr<StackCompletion<SessionDescription>> completion_;
};

// The mid of the data section of the remote description, empty when there is
// none. Descriptions may only be read on the signaling thread.
std::string remoteDataMid(const webrtc::PeerConnectionInterface& peer)
{
    // Null until a remote description has been set. The pointer belongs to the peer, so the mid is
    // returned as a copy.
    const webrtc::SessionDescriptionInterface* remote = peer.remote_description();
    if (remote == nullptr) {
        return {};
    }
    const cricket::ContentInfo* data = cricket::GetFirstDataContent(remote->description());
    return data != nullptr ? data->mid() : std::string();
}

// Shared by both description observers and the callback of addIceCandidate, so a stack error
// settles a completion in the same way for each.
void complete(StackCompletion<Done>& completion, const webrtc::RTCError& error)
{
    if (error.ok()) {
        completion.succeed(Done{});
    } else {
        completion.fail(error.message());
    }
}

class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
public:
    explicit SetLocalObserver(std::shared_ptr<StackCompletion<Done>> completion) : completion_(std::move(completion)) {}
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { complete(*completion_, error); }

private:
    std::shared_ptr<StackCompletion<Done>> completion_;
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
public:
    explicit SetRemoteObserver(std::shared_ptr<StackCompletion<Done>> completion) : completion_(std::move(completion))
    {
    }
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { complete(*completion_, error); }

private:
    std::shared_ptr<StackCompletion<Done>> completion_;
};

} // namespace

// Runs on the stack's signaling thread and only posts to the event loop.
class RtcPeerConnection::Observer final : public webrtc::PeerConnectionObserver {
public:
    // The stack is held weakly: this observer is let go on the stack's own
    // signaling thread, which must not hold its last share.
    Observer(std::weak_ptr<RtcPeerConnection> owner, std::weak_ptr<RtcStack> stack, EventPoster poster)
        : owner_(std::move(owner)), stack_(std::move(stack)), poster_(std::move(poster))
    {
    }

    // Set before any call that can make the stack report a data channel.
    void setPeer(rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer) { peer_ = std::move(peer); }

    // The base class declares this and the next callback pure virtual, so they need bodies
    // although neither report is passed on.
    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}

    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> stackChannel) override
    {
        const auto stack = stack_.lock();
        if (!stack) {
            return; // the owner is gone and the stack is stopping
        }
        // Observed from here on, so nothing the peer sends right after opening is missed.
        std::shared_ptr<DataChannel> channel = RtcDataChannel::create(std::move(stackChannel), peer_, stack, poster_);
        // create() may already have posted an open state. The channel keeps such reports pending
        // until the handler calls setEvents. If the connection is gone or closing, the work is
        // dropped along with its share of the channel.
        post([channel = std::move(channel)](RtcPeerConnection& connection) {
            if (auto onDataChannel = connection.events_.onDataChannel) {
                onDataChannel(channel);
            }
        });
    }

    void OnIceCandidate(const webrtc::IceCandidateInterface* stackCandidate) override
    {
        // Copied into plain values here because the candidate belongs to the stack, while the
        // posted work runs later on another thread.
        IceCandidate candidate{{}, stackCandidate->sdp_mid(), stackCandidate->sdp_mline_index()};
        // A candidate that cannot be written as text is skipped; later ones are still reported.
        if (!stackCandidate->ToString(&candidate.candidate)) {
            return;
        }
        post([candidate = std::move(candidate)](RtcPeerConnection& connection) {
            if (auto onIceCandidate = connection.events_.onIceCandidate) {
                onIceCandidate(candidate);
            }
        });
    }

    // Which way the bytes go: "local", "stun", "prflx" or "relay" on each side.
    void OnIceSelectedCandidatePairChanged(const cricket::CandidatePairChangeEvent& event) override
    {
        const auto& pair = event.selected_candidate_pair;
        std::string line = "onIceSelectedCandidatePair: local " + pair.local_candidate().type() + " " +
            pair.local_candidate().protocol() + ", remote " + pair.remote_candidate().type() + " " +
            pair.remote_candidate().protocol();
        // Goes through poster_ directly rather than post(), so the line is logged even when the
        // connection is already closing or gone.
        poster_.post([line = std::move(line)] { debugLog(line); });
        std::string address = localAddress(pair.local_candidate());
        post([address = std::move(address)](RtcPeerConnection& connection) {
            if (auto onLocalAddress = connection.events_.onLocalAddress) {
                onLocalAddress(address);
            }
        });
    }

    void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState stackState) override
    {
        const PeerConnectionState state = toState(stackState);
        post([state](RtcPeerConnection& connection) { connection.reportState(state); });
    }

private:
    // Checks the owner on the loop, when the work runs, not when it is posted. A report queued
    // before close() is therefore still dropped if close() gets to run first.
    template <typename Work> void post(Work work)
    {
        poster_.post([owner = owner_, work = std::move(work)]() mutable {
            // Reports the stack makes before its Close() runs are not news after close().
            if (auto connection = owner.lock(); connection && !connection->closing_) {
                // The locked share keeps the connection alive through the handler, even if the
                // handler lets go of the last other share.
                work(*connection);
            }
        });
    }

    // Weak because the connection owns this observer; a strong share would form a cycle and
    // neither would be destroyed.
    const std::weak_ptr<RtcPeerConnection> owner_;
    const std::weak_ptr<RtcStack> stack_;
    const EventPoster poster_;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_;
};

// Builds the connection in two steps: the object and its observer on the loop, then the stack's
// peer on the signaling thread. The caller receives it only after the peer has been stored.
boost::asio::awaitable<std::shared_ptr<RtcPeerConnection>>
RtcPeerConnection::create(std::shared_ptr<RtcStack> stack, webrtc::PeerConnectionInterface::RTCConfiguration config,
                          EventPoster poster, PeerConnectionEvents events)
{
    // localFingerprint_ is taken from the first certificate, so it can speak for the connection
    // only if there is no other. With none, front() below would be undefined.
    if (config.certificates.size() != 1) {
        throw std::runtime_error("a peer connection needs exactly one certificate");
    }
    std::shared_ptr<RtcPeerConnection> self(new RtcPeerConnection(stack, poster, std::move(events)));
    // Needs self for its weak owner, and must exist before the task below, which gives the stack a
    // bare pointer to it.
    self->observer_ = std::make_unique<Observer>(self, stack, poster);
    // Must come before the call to start, which moves config, certificates included, into the
    // task.
    self->localFingerprint_ =
        fingerprintText(*rtc::SSLFingerprint::CreateFromCertificate(*config.certificates.front()));
    // Captures by reference and moves from config, so it can be called only once. The references
    // stay valid because the coroutine's frame lives on while it is suspended.
    const StackCall<Done> start = [&](std::shared_ptr<StackCompletion<Done>> completion) {
        self->onSignaling([self, config = std::move(config), completion = std::move(completion)] {
            auto result = self->stack_->factory().CreatePeerConnectionOrError(
                config, webrtc::PeerConnectionDependencies(self->observer_.get()));
            if (!result.ok()) {
                completion->fail(std::string("cannot create a peer connection: ") + result.error().message());
                return;
            }
            // Read on the loop only once the completion has reached it.
            self->peer_ = result.MoveValue();
            self->observer_->setPeer(self->peer_);
            completion->succeed(Done{});
        });
    };
    co_await awaitStack(poster, start);
    co_return self;
}

RtcPeerConnection::RtcPeerConnection(std::shared_ptr<RtcStack> stack, EventPoster poster, PeerConnectionEvents events)
    : stack_(std::move(stack)), poster_(std::move(poster)), events_(std::move(events))
{
}

// Closes the peer and lets go of it and the observer on the signaling thread, whichever thread
// drops the last share.
RtcPeerConnection::~RtcPeerConnection()
{
    // After Close() the stack no longer calls the observer, which may then go.
    // The one wait for the signaling thread that remains: a Close() left to run
    // later could still be running when the process ends, using what the end
    // of the process frees (OpenSSL's state among them).
    auto teardown = [this] {
        // Null when the stack could not create the peer; there is then nothing to close.
        if (peer_) {
            peer_->Close();
        }
        // Let go before the observer, to which the peer was given a bare pointer.
        peer_ = nullptr;
        observer_.reset();
    };
    // Signaling tasks capture self, so the last share may be dropped on that very thread; the
    // teardown then runs in place.
    if (stack_->signalingThread()->IsCurrent()) {
        teardown();
    } else {
        stack_->signalingThread()->BlockingCall(teardown);
    }
}

boost::asio::awaitable<std::shared_ptr<DataChannel>> RtcPeerConnection::createDataChannel(std::string label,
                                                                                          DataChannelOptions options)
{
    // The coroutine body starts only when awaited, so the connection must still exist then. From
    // here on this share keeps it alive, even if the caller drops its own.
    const auto self = shared_from_this();
    webrtc::DataChannelInit init;
    init.ordered = options.ordered;
    // With neither this limit nor maxRetransmits set, the stack's default stays: lost messages are
    // resent until they arrive.
    if (options.maxPacketLifeTime) {
        init.maxRetransmitTime = *options.maxPacketLifeTime;
    }
    if (options.maxRetransmits) {
        init.maxRetransmits = *options.maxRetransmits;
    }
    init.protocol = options.protocol;
    init.negotiated = options.negotiated;
    init.id = options.id.value_or(-1); // -1 lets the stack choose
    const StackCall<std::shared_ptr<DataChannel>> start = [&](auto completion) {
        onSignaling([self, label = std::move(label), init, completion = std::move(completion)] {
            auto result = self->peer_->CreateDataChannelOrError(label, &init);
            if (!result.ok()) {
                completion->fail(std::string("cannot create a data channel: ") + result.error().message());
                return;
            }
            // Runs on the signaling thread, as RtcDataChannel::create requires, so the channel is
            // observed before the loop learns of it.
            completion->succeed(RtcDataChannel::create(result.MoveValue(), self->peer_, self->stack_, self->poster_));
        });
    };
    std::shared_ptr<DataChannel> channel = co_await awaitStack(poster_, start);
    co_return channel;
}

boost::asio::awaitable<SessionDescription> RtcPeerConnection::createOffer()
{
    return createDescription(true);
}

boost::asio::awaitable<SessionDescription> RtcPeerConnection::createAnswer()
{
    return createDescription(false);
}

// Common path of offer and answer; the flag only picks the stack call made in the task.
boost::asio::awaitable<SessionDescription> RtcPeerConnection::createDescription(bool offer)
{
    const auto self = shared_from_this();
    webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    // Zero here and for video asks the stack for no media sections to receive, as the connection
    // carries data only.
    options.offer_to_receive_audio = 0;
    options.offer_to_receive_video = 0;
    const StackCall<SessionDescription> start = [&](auto completion) {
        onSignaling([self, offer, options, completion = std::move(completion)] {
            // Reference-counted because the answer may come after this task has ended; the stack
            // holds its own reference until then.
            auto observer = rtc::make_ref_counted<CreateDescriptionObserver>(completion);
            if (offer) {
                self->peer_->CreateOffer(observer.get(), options);
            } else {
                self->peer_->CreateAnswer(observer.get(), options);
            }
        });
    };
    SessionDescription description = co_await awaitStack(poster_, start);
    co_return description;
}

boost::asio::awaitable<void> RtcPeerConnection::setLocalDescription(SessionDescription description)
{
    const auto self = shared_from_this();
    auto parsed = parseDescription(description);
    const StackCall<Done> start = [&](auto completion) {
        // The parsed description has a single owner, so this lambda can be moved but not copied,
        // and it is mutable so that the description can be moved on to the stack.
        onSignaling([self, parsed = std::move(parsed), completion = std::move(completion)]() mutable {
            self->peer_->SetLocalDescription(std::move(parsed),
                                             rtc::make_ref_counted<SetLocalObserver>(std::move(completion)));
        });
    };
    co_await awaitStack(poster_, start);
}

boost::asio::awaitable<void> RtcPeerConnection::setRemoteDescription(SessionDescription description)
{
    const auto self = shared_from_this();
    // Throws on bad input before remoteFingerprint_ is touched, so an unreadable description
    // leaves the previous fingerprint in place.
    auto parsed = parseDescription(description);
    // Taken before it is applied: the channel it leads to may open before
    // the completion of this call reaches the loop.
    remoteFingerprint_ = descriptionFingerprint(*parsed);
    const StackCall<Done> start = [&](auto completion) {
        onSignaling([self, parsed = std::move(parsed), completion = std::move(completion)]() mutable {
            self->peer_->SetRemoteDescription(std::move(parsed),
                                              rtc::make_ref_counted<SetRemoteObserver>(std::move(completion)));
        });
    };
    co_await awaitStack(poster_, start);
}

boost::asio::awaitable<void> RtcPeerConnection::addIceCandidate(IceCandidate candidate)
{
    const auto self = shared_from_this();
    if (candidate.candidate.empty()) {
        co_return; // the peer's end of candidates; nothing to add
    }
    // Peers differ in whether they keep the attribute name on the line.
    std::string line = std::move(candidate.candidate);
    // "7 1 udp ..." becomes "candidate:7 1 udp ...", while lines starting with "candidate:" or
    // "a=candidate:" pass unchanged. The match is case-sensitive and only at the start of the
    // line.
    if (!line.starts_with(candidatePrefix) && !line.starts_with(sdpCandidatePrefix)) {
        line.insert(0, candidatePrefix);
    }
    const StackCall<Done> start = [&](std::shared_ptr<StackCompletion<Done>> completion) {
        // The completion is copied, not moved, because either the parse failure below or the
        // stack's callback settles it. The mid is looked up inside the task since the remote
        // description may be read only on this thread.
        onSignaling([self, line = std::move(line), candidate = std::move(candidate), completion] {
            // Without a mid the candidate belongs to our only section, the data section.
            const std::string mid = candidate.sdpMid.empty() ? remoteDataMid(*self->peer_) : candidate.sdpMid;
            webrtc::SdpParseError error;
            std::unique_ptr<webrtc::IceCandidateInterface> parsed(
                webrtc::CreateIceCandidate(mid, candidate.sdpMLineIndex, line, &error));
            if (!parsed) {
                completion->fail("invalid ICE candidate: " + error.description);
                return;
            }
            self->peer_->AddIceCandidate(std::move(parsed),
                                         [completion](webrtc::RTCError result) { complete(*completion, result); });
        });
    };
    co_await awaitStack(poster_, start);
}

// Returns at once; the peer closes later on the signaling thread, and the closed state reaches the
// handler through the loop after that.
void RtcPeerConnection::close()
{
    // Does nothing before the peer exists or on a repeated call.
    if (!peer_ || closing_) {
        return;
    }
    // Set before the task is handed over, so reports already queued for the loop are dropped by
    // Observer::post when their turn comes.
    closing_ = true;
    onSignaling([peer = peer_, poster = poster_, weak = weak_from_this()] {
        peer->Close();
        // The stack does not report the state its own Close() leads to.
        poster.post([weak] {
            // Calls reportState directly, since Observer::post would drop the report now that
            // closing_ is set. The weak share means a pending close does not prolong the
            // connection's life; if it is gone, nothing is reported.
            if (auto connection = weak.lock()) {
                connection->reportState(PeerConnectionState::closed);
            }
        });
    });
}

// Only the closed state is limited to one report. Others may repeat: the stack's new and
// connecting states, arriving in turn, would both be reported as connecting.
void RtcPeerConnection::reportState(PeerConnectionState state)
{
    // Closed can arrive from the stack's own state change or from close(). The flag is set before
    // the handler runs, so whatever the handler triggers cannot report it again.
    if (state == PeerConnectionState::closed) {
        if (closedReported_) {
            return;
        }
        closedReported_ = true;
    }
    if (auto onState = events_.onConnectionState) {
        onState(state);
    }
}

} // namespace tessaport
