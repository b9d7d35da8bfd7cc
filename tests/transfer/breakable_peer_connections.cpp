/*
 * Puts a wrapper around the peer connection factory in use, so that the data channels made through
 * it can be closed together. The wrapping factory delegates to the real one and returns wrapped
 * connections. Channels enter one shared list by two ways: those opened locally through
 * createDataChannel, and those opened by the other side through the onDataChannel event.
 * breakAll() walks that list.
 */
#include "breakable_peer_connections.hpp"

namespace tessaport::test {

struct BreakablePeerConnections::Channels {
    // Weak pointers, so that the list does not keep a channel alive after its users have let it
    // go. Expired entries stay in the list and are skipped.
    std::vector<std::weak_ptr<DataChannel>> made;
};

namespace {

class BreakablePeerConnection : public PeerConnection {
public:
    BreakablePeerConnection(std::shared_ptr<PeerConnection> real,
                            std::shared_ptr<BreakablePeerConnections::Channels> channels)
        : real_(std::move(real)), channels_(std::move(channels))
    {
    }

    boost::asio::awaitable<std::shared_ptr<DataChannel>> createDataChannel(std::string label,
                                                                           DataChannelOptions options) override
    {
        // A creation that throws leaves here, so only channels that really exist are listed.
        auto channel = co_await real_->createDataChannel(std::move(label), std::move(options));
        channels_->made.push_back(channel);
        co_return channel;
    }
    boost::asio::awaitable<SessionDescription> createOffer() override { return real_->createOffer(); }
    boost::asio::awaitable<SessionDescription> createAnswer() override { return real_->createAnswer(); }
    boost::asio::awaitable<void> setLocalDescription(SessionDescription d) override
    {
        return real_->setLocalDescription(d);
    }
    boost::asio::awaitable<void> setRemoteDescription(SessionDescription d) override
    {
        return real_->setRemoteDescription(d);
    }
    boost::asio::awaitable<void> addIceCandidate(IceCandidate c) override { return real_->addIceCandidate(c); }
    void close() override { real_->close(); }
    std::string localFingerprint() const override { return real_->localFingerprint(); }
    std::optional<std::string> remoteFingerprint() const override { return real_->remoteFingerprint(); }

private:
    std::shared_ptr<PeerConnection> real_;
    std::shared_ptr<BreakablePeerConnections::Channels> channels_;
};

class BreakableFactory : public PeerConnectionFactory {
public:
    BreakableFactory(PeerConnectionFactory& real, std::shared_ptr<BreakablePeerConnections::Channels> channels)
        : real_(real), channels_(std::move(channels))
    {
    }

    boost::asio::awaitable<std::shared_ptr<PeerConnection>>
    create(boost::asio::any_io_executor executor, const IceServerList& iceServers, PeerConnectionEvents events) override
    {
        auto channels = channels_;
        auto received = std::move(events.onDataChannel);
        // Captures the list and the caller's handler, not `this`: the events belong to the
        // connection, which may outlive this factory.
        events.onDataChannel = [channels, received](std::shared_ptr<DataChannel> channel) {
            // Listed before it is handed on, because the move below empties the pointer.
            channels->made.push_back(channel);
            if (received) received(std::move(channel));
        };
        auto real = co_await real_.create(std::move(executor), iceServers, std::move(events));
        co_return std::make_shared<BreakablePeerConnection>(std::move(real), channels_);
    }

private:
    PeerConnectionFactory& real_;
    std::shared_ptr<BreakablePeerConnections::Channels> channels_;
};

} // namespace

// The factory in force is fetched before the new one is set, so the wrapper refers to the real
// factory and not to itself.
BreakablePeerConnections::BreakablePeerConnections() : channels_(std::make_shared<Channels>())
{
    // The stack's own factory lives for the whole process.
    setPeerConnectionFactory(std::make_shared<BreakableFactory>(peerConnectionFactory(), channels_));
}

BreakablePeerConnections::~BreakablePeerConnections()
{
    setPeerConnectionFactory(nullptr);
}

void BreakablePeerConnections::breakAll()
{
    for (auto& weak : channels_->made) {
        // lock() holds the channel for the length of the call, so it cannot be destroyed while it
        // is closing.
        if (auto channel = weak.lock()) channel->close();
    }
}

} // namespace tessaport::test
