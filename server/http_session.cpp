/*
 * Serves one accepted connection from its start to its end. runHttpSession sets up plain TCP or
 * TLS and passes the stream to serveRequests, which reads requests in a loop and answers with the
 * web page or the API's reply. A WebSocket request leaves the loop for upgrade, which redeems its
 * ticket and moves the stream into the relay session. The bool that serveRequests returns decides
 * whether runHttpSession shuts the connection down. The peer travels in two forms: the key for
 * limits goes to the API, the full address to the relay.
 */
#include "server/http_session.hpp"

#include "common/with_error.hpp"
#include "server/client_address.hpp"
#include "server/relay_session.hpp"
#include "server/rendezvous_api.hpp"
#include "server/request_target.hpp"
#include "server/server_state.hpp"
#include "server/signal_url.hpp"
#include "server/web_page.hpp"
#include "wire/api_paths.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tessaport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr std::string_view jsonContentType = "application/json";
constexpr std::string_view allowedMethods = "GET";
constexpr std::string_view ticketRequiredText = "ticket required";
constexpr std::string_view ticketRefusedText = "ticket refused";
constexpr std::string_view notFoundText = "not found";
constexpr std::string_view unavailableText = "service unavailable";

// Beast's HTTP errors share one category; bad_version only serves to get hold of it. Socket errors
// and timeouts belong to other categories and count as no parse error.
bool isParseError(const boost::system::error_code& error)
{
    return error.category() == http::make_error_code(http::error::bad_version).category();
}

// Returns false when the write failed, which tells the request loop to stop using the connection.
template <class Stream> asio::awaitable<bool> send(Stream& stream, ApiReply reply, unsigned version, bool keepAlive)
{
    http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
    response.set(http::field::content_type, jsonContentType);
    // Answers carry tokens and tickets.
    response.set(http::field::cache_control, "no-store");
    if (reply.retryAfter) {
        response.set(http::field::retry_after, std::to_string(reply.retryAfter->count()));
    }
    // HTTP asks for an Allow header with status 405 and, below, for an Upgrade header with status
    // 426.
    if (reply.status == 405) {
        response.set(http::field::allow, allowedMethods);
    }
    if (reply.status == 426) {
        response.set(http::field::upgrade, "websocket");
    }
    response.keep_alive(keepAlive);
    response.body() = std::move(reply.body);
    // Derives Content-Length from the body, so it has to follow the body's assignment.
    response.prepare_payload();
    auto [error, bytes] = co_await http::async_write(stream, response, withError);
    co_return !error;
}

template <class Stream> asio::awaitable<bool> sendPage(Stream& stream, unsigned version, bool keepAlive)
{
    http::response<http::string_body> response{http::status::ok, version};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set("Content-Security-Policy", webPageSecurityPolicy());
    // Keeps browsers to the declared content type instead of guessing one from the content.
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    // The page changes with the server's version: a browser asks again each time.
    response.set(http::field::cache_control, "no-cache");
    response.keep_alive(keepAlive);
    response.body() = webPage();
    response.prepare_payload();
    auto [error, bytes] = co_await http::async_write(stream, response, withError);
    co_return !error;
}

bool asksForPage(const http::request<http::empty_body>& request)
{
    if (request.method() != http::verb::get) {
        return false;
    }
    const auto requestTarget = request.target();
    const auto target = RequestTarget::parse(std::string_view(requestTarget.data(), requestTarget.size()));
    // A target that does not parse is not the page either, so such a request goes on to the API.
    return target && target->path == webPagePath;
}

// Hands the connection over to the relay when its ticket is good; answers
// with a refusal otherwise.
template <class Stream>
asio::awaitable<void> upgrade(Stream& stream, UpgradeRequest request, ServerState& state, const std::string& client)
{
    const auto requestTarget = request.target();
    const auto target = RequestTarget::parse(std::string_view(requestTarget.data(), requestTarget.size()));
    const unsigned version = request.version();
    // The path is checked before the ticket is redeemed, so a request to the wrong path does not
    // use up its ticket.
    if (!target || target->path != relayPath) {
        co_await send(stream, failureReply(404, notFoundText), version, false);
        co_return;
    }
    const auto ticket = target->queryValue(ticketParameter);
    if (!ticket || ticket->empty()) {
        co_await send(stream, failureReply(401, ticketRequiredText), version, false);
        co_return;
    }
    std::optional<TicketClaim> claim;
    // co_await is not allowed inside a catch handler, so this flag carries the failure out to
    // where the reply can be sent.
    bool unavailable = false;
    try {
        std::string ticketText(*ticket);
        claim = co_await state.store->redeem(std::move(ticketText));
    } catch (const StoreUnavailable&) {
        unavailable = true;
    }
    // Kept apart from a refused ticket: 503 says that the store could not answer, 403 that it did
    // not accept the ticket.
    if (unavailable) {
        co_await send(stream, failureReply(503, unavailableText), version, false);
        co_return;
    }
    if (!claim) {
        co_await send(stream, failureReply(403, ticketRefusedText), version, false);
        co_return;
    }
    // The stream is moved from here on, so the callers must not touch it again.
    co_await runRelaySession(std::move(stream), std::move(request), std::move(*claim), state, client);
}

// Answers requests until the client stops, an error ends the connection or a
// request turns it into a relay connection. True when the connection was
// handed over to the relay and must not be shut down here.
template <class Stream>
asio::awaitable<bool> serveRequests(Stream& stream, ServerState& state, const std::string& address,
                                    const std::string& client)
{
    const auto& limits = state.config.limits;
    // Lives outside the loop because a read may take in bytes of the next request, which the next
    // round then parses.
    beast::flat_buffer buffer;
    for (;;) {
        // A GET carries no body: a request with one fails to parse.
        http::request_parser<http::empty_body> parser;
        // A longer header ends in a parse error, which is answered with 400 below.
        parser.header_limit(static_cast<std::uint32_t>(limits.maxRequestHeaderBytes));
        // One deadline covers waiting for the request, reading it and writing its answer. Each
        // round sets it anew, so a kept connection that stays silent is dropped too.
        beast::get_lowest_layer(stream).expires_after(limits.requestTimeout);
        auto [readError, bytes] = co_await http::async_read(stream, buffer, parser, withError);
        if (readError) {
            // end_of_stream has the category of parse errors but only means that the client closed
            // between two requests, so it gets no reply. The 11 is HTTP/1.1, used because a
            // request that failed to parse gives no dependable version.
            if (isParseError(readError) && readError != http::error::end_of_stream) {
                co_await send(stream, failureReply(400, badRequestText), 11, false);
            }
            co_return false;
        }
        auto request = parser.release();
        if (beast::websocket::is_upgrade(request)) {
            co_await upgrade(stream, std::move(request), state, client);
            co_return true;
        }
        if (asksForPage(request)) {
            const bool keepAlive = request.keep_alive();
            if (!co_await sendPage(stream, request.version(), keepAlive) || !keepAlive) {
                co_return false;
            }
            continue;
        }
        // The views passed to the API point into `request`, which therefore has to stay unchanged
        // until handle() has finished.
        const auto authorization = request[http::field::authorization];
        const auto host = request[http::field::host];
        const auto method = request.method_string();
        const auto target = request.target();
        // Named, not a temporary: GCC 12 destroys temporaries of an awaited call wrongly.
        const ApiRequest apiRequest{
            std::string_view(method.data(), method.size()),
            std::string_view(target.data(), target.size()),
            std::string_view(authorization.data(), authorization.size()),
            std::string_view(host.data(), host.size()),
            address,
        };
        ApiReply reply = co_await state.api.handle(apiRequest);
        const bool keepAlive = request.keep_alive();
        // The connection serves another request only if the write succeeded and the client asked
        // to keep it open.
        if (!co_await send(stream, std::move(reply), request.version(), keepAlive) || !keepAlive) {
            co_return false;
        }
    }
}

} // namespace

// The slot is only held: it counts the connection until the session ends.
asio::awaitable<void> runHttpSession(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer, ServerState& state,
                                     [[maybe_unused]] ConnectionLimiter::Slot slot)
{
    boost::system::error_code error;
    const std::string address = clientAddressKey(peer.address());
    const std::string client = peer.address().to_string();
    const auto timeout = state.config.limits.requestTimeout;

    beast::tcp_stream tcp(std::move(socket));
    if (!state.tls) {
        if (!co_await serveRequests(tcp, state, address, client)) {
            // Tells the client that no more data follows; the socket itself closes when `tcp` is
            // destroyed. The error is ignored, since the client may already be gone.
            tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_send, error);
        }
        co_return;
    }

    TlsStream tls(std::move(tcp), *state.tls);
    // The timeout belongs to the TCP layer beneath TLS. Without it, a client that connects and
    // never finishes the handshake would hold its slot indefinitely.
    tls.next_layer().expires_after(timeout);
    auto [handshakeError] = co_await tls.async_handshake(asio::ssl::stream_base::server, withError);
    if (handshakeError) {
        co_return;
    }
    if (!co_await serveRequests(tls, state, address, client)) {
        // The deadline of the last request may have passed by now, so the closing exchange gets
        // its own, which also ends the wait for a client that never answers it.
        tls.next_layer().expires_after(timeout);
        co_await tls.async_shutdown(withError);
    }
}

} // namespace tessaport
