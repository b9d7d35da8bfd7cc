#pragma once

#include "connection/peer_connection.hpp"
#include "connection/rtc/event_poster.hpp"

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <rtc_base/thread.h>

#include <memory>

namespace tessaport {

// A peer connection of the WebRTC stack. Its reports are posted to the event
// loop and stop once this object is gone; its asynchronous calls complete there.
class RtcPeerConnection final : public PeerConnection, public std::enable_shared_from_this<RtcPeerConnection> {
public:
    // `config` carries the one certificate this side uses. Throws
    // std::runtime_error when the stack refuses the configuration.
    static std::shared_ptr<RtcPeerConnection> create(webrtc::PeerConnectionFactoryInterface& factory,
                                                     const webrtc::PeerConnectionInterface::RTCConfiguration& config,
                                                     rtc::Thread* signalingThread, EventPoster poster,
                                                     PeerConnectionEvents events);
    ~RtcPeerConnection() override;

    std::shared_ptr<DataChannel> createDataChannel(const std::string& label,
                                                   const DataChannelOptions& options) override;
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

    RtcPeerConnection(rtc::Thread* signalingThread, EventPoster poster, PeerConnectionEvents events);

    boost::asio::awaitable<SessionDescription> createDescription(bool offer);
    // The mid of the data section of the remote description, empty when there is none.
    std::string remoteDataMid() const;
    void reportState(PeerConnectionState state);

    rtc::Thread* const signalingThread_;
    const EventPoster poster_;
    PeerConnectionEvents events_;
    std::unique_ptr<Observer> observer_;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_;
    bool closedReported_ = false;
    std::string localFingerprint_;
    std::optional<std::string> remoteFingerprint_;
};

} // namespace tessaport
