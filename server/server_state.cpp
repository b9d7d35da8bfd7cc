#include "server/server_state.hpp"

#include <utility>

namespace tessaport {

ServerState::ServerState(ServerConfig serverConfig, SignalUrl signalUrl,
    std::optional<boost::asio::ssl::context> tlsContext)
    : config(std::move(serverConfig))
    , tls(std::move(tlsContext))
    , hub(config.limits.maxQueuedMessages, config.limits.maxQueuedBytes)
    , registry(config.clock, config.codeTtl, config.limits.maxLiveCodes,
          [this](const std::string& code) { hub.forget(code); })
    , api(registry, std::move(signalUrl), config)
    , connections(config.limits.maxConnections, config.limits.maxConnectionsPerAddress)
{
}

} // namespace tessaport
