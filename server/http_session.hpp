#pragma once

#include "server/connection_limiter.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tessaport {

struct ServerState;

// Serves one accepted connection until it ends: the TLS handshake when the
// server has a certificate, API requests, or the upgrade to the relay.
// `peer` is the client's address as the accept gave it.
boost::asio::awaitable<void> runHttpSession(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer,
                                            ServerState& state, ConnectionLimiter::Slot slot);

} // namespace tessaport
