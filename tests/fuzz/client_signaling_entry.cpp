#include "connection/fake_peer_connection.hpp"
#include "fuzz/fuzz_entries.hpp"
#include "fuzz/fuzz_input.hpp"

#include "connection/peer_link.hpp"
#include "connection/signaling_transport.hpp"
#include "wire/typed_message.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tessaport::fuzz {
namespace {

// Takes each frame as the WebSocket transport takes a frame from the server.
class FrameSignaling : public SignalingTransport {
public:
    void send(const SignalingMessage&) override {}
    bool isWebSocket() const override { return true; }

    void deliver(const std::string& frame)
    {
        if (auto message = decodeTypedMessage(frame)) {
            dispatch(readSignalingMessage(std::move(message->type), message->fields));
        }
    }
};

} // namespace

// The first byte chooses whether this side starts the exchange (odd). Steps:
// 0 a frame from the server, 1 the peer link starts (frames before it wait).
// What the loop can run without waiting runs after each.
int clientSignaling(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const auto initiator = input.step();
    if (!initiator) return 0;
    auto factory = std::make_shared<testing::FakePeerConnectionFactory>();
    setPeerConnectionFactory(factory);
    {
        boost::asio::io_context loop;
        auto signaling = std::make_shared<FrameSignaling>();
        auto link = std::make_shared<PeerLink>(signaling, "123456");
        bool started = false;
        while (auto step = input.step()) {
            if (*step % 2 == 0) {
                signaling->deliver(input.text());
            } else if (!started) {
                started = true;
                boost::asio::co_spawn(loop, link->start({}, *initiator % 2 == 1), boost::asio::detached);
            }
            loop.restart();
            loop.poll();
        }
        link->close();
        loop.restart();
        loop.poll();
        // The factory keeps its peer connections, whose timers belong to this loop.
        setPeerConnectionFactory(nullptr);
        factory.reset();
    }
    return 0;
}

} // namespace tessaport::fuzz
