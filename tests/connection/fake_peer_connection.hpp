/*
 * Stands in for real peer connections: each operation records its name, then throws if its flag
 * says so, or stores its argument and returns a made-up result. The factory names its connections
 * pc1, pc2 and so on and keeps a pointer to each, so a test can reach one after it was handed out.
 * The name runs through the SDP into the fingerprints: once one fake's offer is set as another's
 * remote description, the second one's remoteFingerprint() equals the first one's
 * localFingerprint().
 */
#pragma once

// A peer connection double that records what the peer link asks of it and
// lets a test fire its events.

#include "connection/peer_connection.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaport::testing {

// A channel that never gets beyond connecting: it sends nothing and drops its event handlers, so
// it serves only where a channel has to exist.
class FakeDataChannel : public DataChannel {
public:
    explicit FakeDataChannel(std::string label) : label_(std::move(label)) {}

    std::string label() const override { return label_; }
    DataChannelState state() const override { return DataChannelState::connecting; }
    std::uint64_t bufferedAmount() const override { return 0; }
    std::optional<std::uint64_t> maxMessageSize() const override { return std::nullopt; }
    bool send(const std::uint8_t*, std::size_t, bool) override { return false; }
    void setEvents(DataChannelEvents) override {}
    void close() override {}

private:
    std::string label_;
};

class FakePeerConnection : public PeerConnection {
public:
    // The gate's timer lies at the end of time and so never expires by itself; only
    // releaseRemoteDescription() ends a wait on it.
    FakePeerConnection(boost::asio::any_io_executor executor, PeerConnectionEvents events, std::string name)
        : events(std::move(events)),
          name_(std::move(name)),
          gate_(executor, boost::asio::steady_timer::time_point::max())
    {
    }

    // Every call in order, by name; and those that came after close().
    std::vector<std::string> calls;
    int callsAfterClose = 0;
    bool closed = false;

    std::string channelLabel;
    DataChannelOptions channelOptions;
    std::vector<SessionDescription> remoteDescriptions;
    std::vector<SessionDescription> localDescriptions;
    std::vector<IceCandidate> remoteCandidates;

    // The flags are read when the operation runs, after it was recorded, so a failed attempt still
    // shows up in calls.
    bool failDataChannel = false;
    bool failOffer = false;
    bool failAnswer = false;
    // setRemoteDescription waits until releaseRemoteDescription().
    bool holdRemoteDescription = false;

    // Public so that a test can call the handlers as a real connection would.
    PeerConnectionEvents events;

    // The name must come last, after a space, and hold no space itself, because
    // remoteFingerprint() cuts it out again there.
    std::string offerSdp() const { return "offer sdp of " + name_; }
    std::string answerSdp() const { return "answer sdp of " + name_; }
    // Wakes only a wait that has already begun. Called earlier it has no effect, and the later
    // setRemoteDescription() still waits.
    void releaseRemoteDescription() { gate_.cancel(); }

    boost::asio::awaitable<std::shared_ptr<DataChannel>> createDataChannel(std::string label,
                                                                           DataChannelOptions options) override
    {
        // An awaitable does not start until it is awaited, so calls shows the order in which
        // operations ran, not the order in which their awaitables were made.
        record("createDataChannel");
        if (failDataChannel) {
            throw std::runtime_error("data channel refused");
        }
        channelLabel = label;
        channelOptions = options;
        co_return std::make_shared<FakeDataChannel>(label);
    }

    boost::asio::awaitable<SessionDescription> createOffer() override
    {
        record("createOffer");
        if (failOffer) {
            throw std::runtime_error("offer refused");
        }
        co_return SessionDescription{"offer", offerSdp()};
    }

    boost::asio::awaitable<SessionDescription> createAnswer() override
    {
        record("createAnswer");
        if (failAnswer) {
            throw std::runtime_error("answer refused");
        }
        co_return SessionDescription{"answer", answerSdp()};
    }

    boost::asio::awaitable<void> setLocalDescription(SessionDescription description) override
    {
        record("setLocalDescription");
        localDescriptions.push_back(std::move(description));
        co_return;
    }

    boost::asio::awaitable<void> setRemoteDescription(SessionDescription description) override
    {
        record("setRemoteDescription");
        // Stored before the wait, so a test can already see the description while the operation is
        // held.
        remoteDescriptions.push_back(std::move(description));
        if (holdRemoteDescription) {
            boost::system::error_code ignored;
            // Cancelling the timer ends the wait with an error; redirect_error puts it into
            // ignored, where it would otherwise be thrown here.
            co_await gate_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        }
    }

    boost::asio::awaitable<void> addIceCandidate(IceCandidate candidate) override
    {
        record("addIceCandidate");
        remoteCandidates.push_back(std::move(candidate));
        co_return;
    }

    void close() override
    {
        // Recorded before closed is set, so the first close() does not count as a call after
        // close, but a second one does.
        record("close");
        closed = true;
    }

    // A fake's descriptions end in its name, which stands for its certificate.
    std::string localFingerprint() const override { return "sha-256 " + name_; }
    std::optional<std::string> remoteFingerprint() const override
    {
        if (remoteDescriptions.empty()) return std::nullopt;
        const std::string& sdp = remoteDescriptions.back().sdp;
        // The description set last counts: "offer sdp of pc2" gives "sha-256 pc2". Without a space
        // in the text rfind() gives npos, and adding 1 wraps to 0, so the whole text is taken.
        return "sha-256 " + sdp.substr(sdp.rfind(' ') + 1);
    }

private:
    void record(std::string call)
    {
        if (closed) {
            ++callsAfterClose;
        }
        calls.push_back(std::move(call));
    }

    std::string name_;
    boost::asio::steady_timer gate_;
};

class FakePeerConnectionFactory : public PeerConnectionFactory {
public:
    std::vector<std::shared_ptr<FakePeerConnection>> created;
    std::vector<IceServerList> iceServers;
    bool fail = false;
    // Applied to each new peer connection before it is handed out.
    std::function<void(FakePeerConnection&)> prepare;

    boost::asio::awaitable<std::shared_ptr<PeerConnection>>
    create(boost::asio::any_io_executor executor, const IceServerList& servers, PeerConnectionEvents events) override
    {
        // Kept even when the creation fails next, so iceServers can be longer than created.
        iceServers.push_back(servers);
        if (fail) {
            throw std::runtime_error("no peer connection");
        }
        // The number comes from the connections made so far, so a failed attempt uses none up.
        auto peerConnection = std::make_shared<FakePeerConnection>(executor, std::move(events),
                                                                   "pc" + std::to_string(created.size() + 1));
        if (prepare) {
            prepare(*peerConnection);
        }
        created.push_back(peerConnection);
        co_return peerConnection;
    }
};

} // namespace tessaport::testing
