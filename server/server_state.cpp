#include "server/server_state.hpp"

#include "server/memory_store.hpp"
#include "server/redis_store.hpp"

#include <utility>

namespace tessaport {

ServerState::ServerState(ServerConfig serverConfig, SignalUrl signalUrl,
                         std::optional<boost::asio::ssl::context> tlsContext, boost::asio::any_io_executor executor)
    : config(std::move(serverConfig)),
      tls(std::move(tlsContext)),
      store(config.redis ? std::unique_ptr<RendezvousStore>(std::make_unique<RedisStore>(std::move(executor), config))
                         : std::make_unique<MemoryStore>(config)),
      api(*store, std::move(signalUrl), config),
      connections(config.limits.maxConnections, config.limits.maxConnectionsPerAddress)
{
}

} // namespace tessaport
