#pragma once

#include "connection/channel_proof.hpp"
#include "connection/code_authentication.hpp"
#include "connection/peer_connection.hpp"
#include "connection/signaling_transport.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaport {

// The WebRTC peer connection of one connection attempt and the offer, answer
// and candidate exchange that sets it up. The initiator creates the data
// channel; either way the channel goes to onChannel. Must be owned by a
// shared_ptr before start; nothing of it runs after close() or destruction.
class PeerLink : public std::enable_shared_from_this<PeerLink> {
public:
    // Whether a peer that proves nothing may take part: only through a
    // rendezvous server, where peers that speak the plain protocol meet us.
    enum class CodeProof { required, whenOffered };

    // Registers the message handler at once, so nothing sent early is missed.
    PeerLink(std::shared_ptr<SignalingTransport> signaling, std::string code,
             CodeProof codeProof = CodeProof::required);
    ~PeerLink();
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    std::function<void(std::shared_ptr<DataChannel>)> onChannel;
    std::function<void(PeerConnectionState)> onConnectionState;
    // See PeerConnectionEvents::onLocalAddress.
    std::function<void(std::string address)> onLocalAddress;
    // The offer or answer could not be made or applied: no channel will open.
    std::function<void()> onFailure;

    // Creates the peer connection and announces this side; the initiator then
    // creates the channel and sends the offer. Throws when the peer
    // connection or the channel cannot be made; a failed offer goes to onFailure.
    boost::asio::awaitable<void> start(IceServerList iceServers, bool initiator);
    void close();

    // What the channel's two ends must do before the transfer: asked when it
    // opens, by which time the peer's announcement and description are here.
    ChannelProof channelProof() const;
    // The other side has announced itself.
    bool metPeer() const { return metPeer_; }

private:
    void receive(const SignalingMessage& message);
    void takePeerShare();
    void handle(SignalingMessage message);
    void sendCandidate(const IceCandidate& candidate);
    void sendDescription(std::string_view type, const SessionDescription& description);
    static void reportFailure(const std::weak_ptr<PeerLink>& weak);

    static std::shared_ptr<PeerLink> openLink(const std::weak_ptr<PeerLink>& weak);
    static PeerConnectionEvents eventsFor(const std::weak_ptr<PeerLink>& weak);
    static boost::asio::awaitable<void> handleRemote(std::weak_ptr<PeerLink> weak,
                                                     std::shared_ptr<PeerConnection> peerConnection,
                                                     SignalingMessage message);

    std::shared_ptr<SignalingTransport> signaling_;
    std::string code_;
    CodeProof codeProof_;
    std::optional<std::string> peerId_; // the sender id of the other side's "peer"
    std::optional<std::string> peerShare_; // its code share, when it sent one
    std::unique_ptr<CodeAuthentication> authentication_; // made by start, one secret per attempt
    std::optional<CodeKey> key_; // with the peer's latest share
    std::optional<boost::asio::any_io_executor> executor_;
    std::shared_ptr<PeerConnection> peerConnection_;
    // Messages that need the peer connection and came before it existed.
    std::vector<SignalingMessage> early_;
    bool metPeer_ = false;
    bool closed_ = false;
    std::shared_ptr<void> alive_; // the handler's sign that this link still exists
};

} // namespace tessaport
