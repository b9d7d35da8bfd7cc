/*
 * Runs the server on a thread of its own and talks to it over real loopback sockets, with or
 * without TLS. The network steps are coroutines, and the client classes pass them one at a time to
 * runClient() with the client's I/O context, so tests read as plain blocking calls. A relay goes
 * through TCP, TLS where the URL asks for it, and the WebSocket handshake, in that order. Refused
 * upgrades and closed connections come back as values, while other failures throw.
 */
#include "server/test_server.hpp"

#include "common/with_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <spdlog/spdlog.h>

namespace tessaport::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr const char* loopback = "127.0.0.1";

// `source`: the client's own address (another loopback address), or empty.
asio::awaitable<void> connect(beast::tcp_stream& stream, std::uint16_t port, const std::string& source = {})
{
    // The socket has to be open before it can be bound, and bound before it connects. Port 0
    // leaves the choice of the local port to the system.
    if (!source.empty()) {
        stream.socket().open(tcp::v4());
        stream.socket().bind(tcp::endpoint(asio::ip::make_address(source), 0));
    }
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address(loopback), port), asio::use_awaitable);
}

template <class Stream>
asio::awaitable<HttpAnswer> exchange(Stream& stream, std::uint16_t port, std::string target, std::string token)
{
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, std::string(loopback) + ":" + std::to_string(port));
    if (!token.empty()) {
        request.set(http::field::authorization, "Bearer " + token);
    }
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    HttpAnswer answer;
    answer.status = response.result_int();
    answer.contentType = std::string(response[http::field::content_type]);
    answer.retryAfter = std::string(response[http::field::retry_after]);
    // The last argument turns exceptions off: a body that is not JSON gives a discarded value, and
    // the text is still there in answer.text.
    answer.body = Json::parse(response.body(), nullptr, false);
    answer.text = response.body();
    for (const auto& field : response) {
        answer.headers.emplace(field.name_string(), field.value());
    }
    co_return answer;
}

asio::awaitable<HttpAnswer> get(std::uint16_t port, asio::ssl::context* tls, std::string target, std::string token,
                                std::string source)
{
    auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream tcpStream(executor);
    co_await connect(tcpStream, port, source);
    if (tls == nullptr) {
        // Awaited here and not just returned, because the stream is a local that has to outlive
        // the exchange.
        co_return co_await exchange(tcpStream, port, std::move(target), std::move(token));
    }
    beast::ssl_stream<beast::tcp_stream> tlsStream(std::move(tcpStream), *tls);
    co_await tlsStream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_return co_await exchange(tlsStream, port, std::move(target), std::move(token));
}

asio::awaitable<std::string> exchangeRaw(std::uint16_t port, std::string request)
{
    auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream stream(executor);
    co_await connect(stream, port);
    co_await asio::async_write(stream, asio::buffer(request), asio::use_awaitable);
    std::string received;
    // The read may take in more than the first line, but bytes counts only up to and including the
    // line end. "HTTP/1.1 400 Bad Request" and its line end are 26 bytes, of which the first 24
    // are returned. A connection closed before a full line gives an empty string.
    auto [error, bytes] = co_await asio::async_read_until(stream, asio::dynamic_buffer(received), "\r\n", withError);
    if (error) {
        co_return std::string();
    }
    co_return received.substr(0, bytes - 2);
}

template <class Ws> asio::awaitable<unsigned> handshake(Ws& ws, UrlParts url)
{
    websocket::response_type response;
    auto [error] = co_await ws.async_handshake(response, url.host + ":" + url.port, url.target, withError);
    // A declined upgrade is an answer, not a failure: its status, such as 503, is what the test
    // wants to see. Other errors mean that there is no usable answer.
    if (error && error != websocket::error::upgrade_declined) {
        throw boost::system::system_error(error);
    }
    co_return response.result_int();
}

template <class Ws> asio::awaitable<void> write(Ws& ws, std::string text, bool isText)
{
    // Sets the kind of the messages that follow, so it has to come before the write.
    ws.text(isText);
    co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
}

template <class Ws> asio::awaitable<std::string> read(Ws& ws)
{
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    co_return beast::buffers_to_string(buffer.data());
}

template <class Ws> asio::awaitable<bool> readClose(Ws& ws)
{
    beast::flat_buffer buffer;
    auto [error, bytes] = co_await ws.async_read(buffer, withError);
    // True only if the next thing read is the end of the connection by a close frame. A message
    // still waiting, or a connection that just breaks off, gives false.
    co_return error == websocket::error::closed;
}

} // namespace

TestServer::TestServer(ServerConfig config)
{
    spdlog::set_level(spdlog::level::warn);
    config.listenAddress = loopback;
    // The system picks a free port, so servers can run side by side; these two settings replace
    // whatever the caller gave.
    config.port = 0;
    // The clock reads offset_ anew on each call, so a test can move time forward without waiting:
    // an offset of 60 puts the server a minute ahead. The lambda copies the pointer and does not
    // hold on to this object.
    config.clock = [offset = offset_] {
        return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load());
    };
    server_ = std::make_unique<RendezvousServer>(std::move(config));
    thread_ = std::thread([this] { server_->run(); });
}

TestServer::~TestServer()
{
    // Stop comes first, as join() waits for run() to return.
    server_->stop();
    thread_.join();
}

UrlParts splitUrl(const std::string& url)
{
    UrlParts parts;
    const auto scheme = url.find("://");
    parts.tls = url.compare(0, scheme, "wss") == 0 || url.compare(0, scheme, "https") == 0;
    const auto hostStart = scheme + 3;
    const auto pathStart = url.find('/', hostStart);
    const auto authority = url.substr(hostStart, pathStart - hostStart);
    // Searched from the end, since an IPv6 host has colons of its own.
    const auto colon = authority.rfind(':');
    parts.host = authority.substr(0, colon);
    parts.port = authority.substr(colon + 1);
    parts.target = url.substr(pathStart);
    return parts;
}

TestClient::TestClient(std::uint16_t port, asio::ssl::context* tls, std::string source)
    : port_(port), tls_(tls), source_(std::move(source))
{
}

HttpAnswer TestClient::get(const std::string& target, const std::string& accessToken)
{
    // The qualifier is needed: within the class, get alone would name this method.
    return runClient(io_, test::get(port_, tls_, target, accessToken, source_));
}

std::string TestClient::exchangeRaw(const std::string& request)
{
    return runClient(io_, test::exchangeRaw(port_, request));
}

RelayClient::RelayClient(TestClient& client, const std::string& url) : client_(client)
{
    const UrlParts parts = splitUrl(url);
    const auto port = static_cast<std::uint16_t>(std::stoi(parts.port));
    if (!parts.tls) {
        auto ws = std::make_unique<Plain>(client.io());
        runClient(client.io(), connect(beast::get_lowest_layer(*ws), port));
        status_ = runClient(client.io(), handshake(*ws, parts));
        // Stored only once the handshake has been answered; if an earlier step throws, the local
        // pointer cleans up.
        stream_ = std::move(ws);
        return;
    }
    auto ws = std::make_unique<Secure>(client.io(), *client.tls());
    runClient(client.io(), connect(beast::get_lowest_layer(*ws), port));
    // The stream is a parameter and not a capture, because a coroutine keeps its parameters but
    // not the lambda's captures.
    runClient(client.io(), [](Secure& secure) -> asio::awaitable<void> {
        co_await secure.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    }(*ws));
    status_ = runClient(client.io(), handshake(*ws, parts));
    stream_ = std::move(ws);
}

RelayClient::~RelayClient() = default;

void RelayClient::sendText(const std::string& text)
{
    // stream_ holds either the plain or the TLS stream, and visit runs the same code on whichever
    // it is.
    std::visit([&](auto& ws) { runClient(client_.io(), write(*ws, text, true)); }, stream_);
}

void RelayClient::sendBinary(const std::string& bytes)
{
    std::visit([&](auto& ws) { runClient(client_.io(), write(*ws, bytes, false)); }, stream_);
}

std::string RelayClient::receive()
{
    return std::visit([&](auto& ws) { return runClient(client_.io(), read(*ws)); }, stream_);
}

bool RelayClient::receiveClose()
{
    return std::visit([&](auto& ws) { return runClient(client_.io(), readClose(*ws)); }, stream_);
}

} // namespace tessaport::test
