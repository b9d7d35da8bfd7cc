#pragma once

#include "connection/peer_connection.hpp"
#include "connection/rtc/event_poster.hpp"
#include "connection/rtc/rtc_stack.hpp"

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>

#include <memory>

namespace tessaport {

// A peer connection of the WebRTC stack. Every call into the stack is posted
// to its signaling thread and completes on the event loop, which never waits
// for that thread. Its reports are posted to the loop and stop once this
// object is gone. It holds a share of the stack, which thus outlives it.
class RtcPeerConnection final : public PeerConnection, public std::enable_shared_from_this<RtcPeerConnection> {
public:
    // `config` carries the one certificate this side uses. Throws
    // std::runtime_error when the stack refuses the configuration.
    static boost::asio::awaitable<std::shared_ptr<RtcPeerConnection>>
    create(std::shared_ptr<RtcStack> stack, webrtc::PeerConnectionInterface::RTCConfiguration config,
           EventPoster poster, PeerConnectionEvents events);
    ~RtcPeerConnection() override;

    boost::asio::awaitable<std::shared_ptr<DataChannel>> createDataChannel(std::string label,
                                                                           DataChannelOptions options) override;
    boost::asio::awaitable<SessionDescription> createOffer() override;
    boost::asio::awaitable<SessionDescription> createAnswer() override;
    boost::asio::awaitable<void> setLocalDescription(SessionDescription description) override;
    boost::asio::awaitable<void> setRemoteDescription(SessionDescription description) override;
    boost::asio::awaitable<void> addIceCandidate(IceCandidate candidate) override;
    void close() override;
    std::string localFingerprint() const override { return localFingerprint_; }
    std::optional<std::string> remoteFingerprint() const override { return remoteFingerprint_; }

private:
    class Observer;

    RtcPeerConnection(std::shared_ptr<RtcStack> stack, EventPoster poster, PeerConnectionEvents events);

    boost::asio::awaitable<SessionDescription> createDescription(bool offer);
    void reportState(PeerConnectionState state);
    // Runs `work` on the signaling thread, after the work posted before it.
    template <typename Work> void onSignaling(Work work) const { stack_->signalingThread()->PostTask(std::move(work)); }

    const std::shared_ptr<RtcStack> stack_;
    const EventPoster poster_;
    PeerConnectionEvents events_;
    // The stack calls the observer until its Close(), which the destructor waits for.
    std::unique_ptr<Observer> observer_;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_; // set on the signaling thread before create() ends
    bool closing_ = false;
    bool closedReported_ = false;
    std::string localFingerprint_;
    std::optional<std::string> remoteFingerprint_;
};

} // namespace tessaport
