#include "fuzz/fuzz_entries.hpp"

#include "connection/http_api_client.hpp"
#include "connection/web_url.hpp"
#include "wire/api_paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace tessaport::fuzz {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Answers one request with the input's bytes as they are. The client closes
// first; the reset that ends the connection here leaves no socket waiting in
// the kernel, so millions of inputs do not use up the loopback's ports.
asio::awaitable<void> answerOnce(tcp::acceptor& acceptor, std::string answer)
{
    boost::system::error_code error;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    asio::streambuf request;
    co_await asio::async_read_until(socket, request, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, error));
    co_await asio::async_write(socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, error));
    socket.shutdown(tcp::socket::shutdown_send, error);
    std::array<char, 4096> rest;
    while (!error) {
        co_await socket.async_read_some(asio::buffer(rest), asio::redirect_error(asio::use_awaitable, error));
    }
    socket.set_option(asio::socket_base::linger(true, 0), error);
    socket.close(error);
}

asio::awaitable<void> askForKey(std::string baseUrl)
{
    HttpApiClient client(baseUrl, "token", std::chrono::seconds(5));
    ApiClient::Query query;
    query.emplace_back("os", "linux");
    try {
        const ApiAnswer answer = co_await client.get(std::string(keyPath), std::move(query));
        // The client goes on to the signaling server the answer names.
        if (answer.kind == AnswerKind::granted) {
            (void)parseWebUrl(answer.answer.signalServer);
        }
    } catch (const std::exception&) {
        // A refused answer is a defined outcome.
    }
}

} // namespace

// The whole input is what the API service sends back for "/key".
int apiAnswer(const std::uint8_t* data, std::size_t size)
{
    asio::io_context loop;
    tcp::acceptor acceptor(loop, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::co_spawn(loop, answerOnce(acceptor, std::string(reinterpret_cast<const char*>(data), size)), asio::detached);
    const std::string baseUrl = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
    asio::co_spawn(loop, askForKey(baseUrl), asio::detached);
    loop.run();
    return 0;
}

} // namespace tessaport::fuzz
