#pragma once

// Our own view of a WebRTC peer connection and its data channels. The stack's
// types stay inside the adapter under connection/rtc/; tests can put a double
// in its place through setPeerConnectionFactory().

#include "wire/ice_server.hpp"
#include "wire/session_description.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaport {

enum class DataChannelState { connecting, open, closing, closed };
enum class PeerConnectionState { connecting, connected, disconnected, failed, closed };

struct DataChannelOptions {
    bool ordered = true;
    std::optional<int> maxPacketLifeTime;
    std::optional<int> maxRetransmits;
    std::string protocol;
    bool negotiated = false;
    std::optional<int> id;
};

// Events of a data channel. They are delivered on the event loop of the
// executor that the peer connection was created with, never on the stack's
// own threads.
struct DataChannelEvents {
    std::function<void(DataChannelState)> onState;
    std::function<void(std::vector<std::uint8_t> data, bool binary)> onMessage;
    std::function<void()> onBufferedAmountChange;
};

class DataChannel {
public:
    virtual ~DataChannel() = default;

    virtual std::string label() const = 0;
    virtual DataChannelState state() const = 0;
    virtual std::uint64_t bufferedAmount() const = 0;
    // The largest message the peer accepts, as negotiated; nullopt before it is known.
    virtual std::optional<std::uint64_t> maxMessageSize() const = 0;
    // onBufferedAmountChange is reported only between these two calls, which
    // nest: a change nobody waits for costs the event loop nothing.
    virtual void watchBufferedAmount() {}
    virtual void unwatchBufferedAmount() {}
    // Hands one message to the stack without waiting for it; false when the
    // channel refuses it here. A message the stack refuses later closes the
    // channel, which its state reports.
    virtual bool send(const std::uint8_t* data, std::size_t size, bool binary) = 0;
    // Events that happened before this call (the open state of a channel
    // received from the peer) are replayed to the new handlers.
    virtual void setEvents(DataChannelEvents events) = 0;
    virtual void close() = 0;
};

struct PeerConnectionEvents {
    std::function<void(IceCandidate)> onIceCandidate;
    std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;
    std::function<void(PeerConnectionState)> onConnectionState;
    // The machine's own address that the chosen path leaves from, each time
    // the stack chooses one; empty when the path starts at a relay, whose
    // local address the stack does not name.
    std::function<void(std::string address)> onLocalAddress;
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    // Each completes on the event loop, which does not wait for the stack
    // meanwhile; a failure is thrown as std::runtime_error. A channel is
    // created before a description that is asked for after it.
    virtual boost::asio::awaitable<std::shared_ptr<DataChannel>> createDataChannel(std::string label,
                                                                                   DataChannelOptions options) = 0;
    virtual boost::asio::awaitable<SessionDescription> createOffer() = 0;
    virtual boost::asio::awaitable<SessionDescription> createAnswer() = 0;
    virtual boost::asio::awaitable<void> setLocalDescription(SessionDescription description) = 0;
    virtual boost::asio::awaitable<void> setRemoteDescription(SessionDescription description) = 0;
    virtual boost::asio::awaitable<void> addIceCandidate(IceCandidate candidate) = 0;
    virtual void close() = 0;

    // Fingerprints of DTLS certificates as "sha-256 AB:CD:...": this side's
    // own, and the one named by the remote description last handed to
    // setRemoteDescription (nullopt before one, or when it names none).
    virtual std::string localFingerprint() const = 0;
    virtual std::optional<std::string> remoteFingerprint() const = 0;
};

class PeerConnectionFactory {
public:
    virtual ~PeerConnectionFactory() = default;
    // Throws std::runtime_error when no peer connection can be made.
    virtual boost::asio::awaitable<std::shared_ptr<PeerConnection>>
    create(boost::asio::any_io_executor executor, const IceServerList& iceServers, PeerConnectionEvents events) = 0;
};

// The process's factory: the WebRTC stack unless a test installed another.
PeerConnectionFactory& peerConnectionFactory();
// A WebRTC stack of its own, with its own network, worker and signaling
// threads, as a peer on another machine has. Its peer connections and data
// channels hold a share of the stack: it may be let go before them.
std::shared_ptr<PeerConnectionFactory> makeStackPeerConnectionFactory();
void setPeerConnectionFactory(std::shared_ptr<PeerConnectionFactory> factory);

} // namespace tessaport
