#pragma once

#include "server/code_registry.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <string>

namespace tessaport {

struct ServerState;

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

// Accepts the WebSocket upgrade of a device whose ticket has been redeemed and
// relays its frames until the connection ends. The claim's code counts as
// held until then.
boost::asio::awaitable<void> runRelaySession(boost::beast::tcp_stream stream, UpgradeRequest request, TicketClaim claim,
                                             ServerState& state, std::string client);
boost::asio::awaitable<void> runRelaySession(boost::beast::ssl_stream<boost::beast::tcp_stream> stream,
                                             UpgradeRequest request, TicketClaim claim, ServerState& state,
                                             std::string client);

} // namespace tessaport
