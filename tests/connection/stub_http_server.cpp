/*
 * Serves each connection with its own coroutine on the server's thread: it reads one request,
 * notes it, then replies and shuts the connection down, or holds it open in silence. The test
 * thread reads the notes through requests(), so seen_ is guarded by the mutex; the other state
 * changed while serving stays on the loop.
 */
#include "stub_http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <string_view>
#include <thread>

namespace tessaport::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct StubHttpServer::Impl {
    explicit Impl(Reply reply)
        : reply(std::move(reply)),
          acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          port(acceptor.local_endpoint().port())
    {
    }

    asio::awaitable<void> serve(tcp::socket socket)
    {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        co_await http::async_read(stream, buffer, request, asio::use_awaitable);
        {
            // The block ends the lock before the next co_await. Noting the request ahead of the
            // reply means a client that has its answer will find its request in requests().
            std::lock_guard lock(mutex);
            SeenRequest seen{std::string(request.target()), std::nullopt};
            if (auto found = request.find(http::field::authorization); found != request.end()) {
                seen.authorization = std::string(found->value());
            }
            seen_.push_back(std::move(seen));
        }
        if (!reply.answers) {
            // Keeps the socket open after the coroutine ends; destroying the stream would close
            // it, and the client would see a hang-up instead of silence.
            silent.push_back(std::move(stream));
            co_return;
        }
        // A prefix match on the whole target: with servedPath "/a", "/a/b?c=1" gets the reply and
        // "/x" a 404.
        const bool served = std::string_view(request.target()).starts_with(reply.servedPath);
        // Beast writes HTTP/1.1 as 11.
        http::response<http::string_body> response{static_cast<http::status>(served ? reply.status : 404), 11};
        response.set(http::field::content_type, "application/json");
        response.body() = served ? reply.body : R"({"error":"not found"})";
        // Sets Content-Length from the body, so it must come after the body is assigned.
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::use_awaitable);
        stream.socket().shutdown(tcp::socket::shutdown_both);
    }

    asio::awaitable<void> acceptLoop()
    {
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            // An exception in serve, such as a failed read, ends that connection only: detached
            // discards it.
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }

    Reply reply;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::uint16_t port;
    // Declared after io so that these streams are destroyed before the io_context they use.
    std::vector<beast::tcp_stream> silent;
    mutable std::mutex mutex;
    std::vector<SeenRequest> seen_;
    std::thread thread;
};

StubHttpServer::StubHttpServer(Reply reply) : impl_(std::make_unique<Impl>(std::move(reply)))
{
    asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

StubHttpServer::~StubHttpServer()
{
    // The thread must have ended before the members are destroyed, because its coroutines use
    // them.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t StubHttpServer::port() const
{
    return impl_->port;
}

std::string StubHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<StubHttpServer::SeenRequest> StubHttpServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->seen_;
}

} // namespace tessaport::test
