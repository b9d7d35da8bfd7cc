#pragma once

#include "server/code_registry.hpp"
#include "server/connection_limiter.hpp"
#include "server/relay_hub.hpp"
#include "server/rendezvous_api.hpp"
#include "server/server_config.hpp"
#include "server/signal_url.hpp"

#include <boost/asio/ssl/context.hpp>

#include <optional>

namespace tessaport {

// Everything the connections of one server share. It must outlive every
// connection, including those torn down while the I/O context is destroyed.
struct ServerState {
    ServerState(ServerConfig serverConfig, SignalUrl signalUrl, std::optional<boost::asio::ssl::context> tlsContext);

    ServerConfig config;
    std::optional<boost::asio::ssl::context> tls;
    RelayHub hub;
    CodeRegistry registry;
    RendezvousApi api;
    ConnectionLimiter connections;
};

} // namespace tessaport
