#pragma once

#include "server/connection_limiter.hpp"
#include "server/rendezvous_api.hpp"
#include "server/rendezvous_store.hpp"
#include "server/server_config.hpp"
#include "server/signal_url.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>

namespace tessaport {

// Everything the connections of one server share. It must outlive every
// connection, including those torn down while the I/O context is destroyed.
struct ServerState {
    ServerState(ServerConfig serverConfig, SignalUrl signalUrl, std::optional<boost::asio::ssl::context> tlsContext,
                boost::asio::any_io_executor executor);

    ServerConfig config;
    std::optional<boost::asio::ssl::context> tls;
    // In this process unless config.makeStore makes another.
    std::unique_ptr<RendezvousStore> store;
    RendezvousApi api;
    ConnectionLimiter connections;
};

} // namespace tessaport
