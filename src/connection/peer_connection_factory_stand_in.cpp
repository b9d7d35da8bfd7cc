#include "connection/peer_connection.hpp"

#include <stdexcept>

// The process's factory slot for builds without the WebRTC adapter: it holds
// whatever a test installs and has no stack of its own. The adapter under
// connection/rtc/ takes its place.

namespace tessaport {
namespace {

class NoStackFactory : public PeerConnectionFactory {
public:
    boost::asio::awaitable<std::shared_ptr<PeerConnection>> create(boost::asio::any_io_executor,
                                                                   const nlohmann::ordered_json&,
                                                                   PeerConnectionEvents) override
    {
        throw std::runtime_error("no WebRTC stack in this build");
        co_return nullptr;
    }
};

std::shared_ptr<PeerConnectionFactory>& installedFactory()
{
    static std::shared_ptr<PeerConnectionFactory> factory;
    return factory;
}

} // namespace

PeerConnectionFactory& peerConnectionFactory()
{
    auto& factory = installedFactory();
    if (!factory) {
        factory = std::make_shared<NoStackFactory>();
    }
    return *factory;
}

void setPeerConnectionFactory(std::shared_ptr<PeerConnectionFactory> factory)
{
    installedFactory() = std::move(factory);
}

} // namespace tessaport
