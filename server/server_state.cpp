/*
 * Assembles what one server's connections share, supplying the default logger and the in-process
 * store where the configuration names none.
 */
#include "server/server_state.hpp"

#include "server/memory_store.hpp"

#include <spdlog/spdlog.h>

#include <utility>

namespace tessaport {
namespace {

ServerConfig withLog(ServerConfig config)
{
    if (!config.log) {
        config.log = spdlog::default_logger();
    }
    return config;
}

} // namespace

// Members initialise in the order the struct declares them, so `config`, logger included, is
// complete before the store, the API and the limiter read it.
ServerState::ServerState(ServerConfig serverConfig, SignalUrl signalUrl,
                         std::optional<boost::asio::ssl::context> tlsContext, boost::asio::any_io_executor executor)
    : config(withLog(std::move(serverConfig))),
      tls(std::move(tlsContext)),
      store(config.makeStore ? config.makeStore(std::move(executor), config) : std::make_unique<MemoryStore>(config)),
      api(*store, std::move(signalUrl), config),
      connections(config.limits.maxConnections, config.limits.maxConnectionsPerAddress)
{
}

} // namespace tessaport
