/*
 * Plays a fixed script to each client: after the handshake serve writes all the frames in order,
 * then either drops the connection or keeps reading until the client leaves. Text frames and clean
 * closes are noted on the server's thread and read by the test through received() and
 * closedByClient(), with the mutex guarding both. The script is only read, so each connection gets
 * it from the start.
 */
#include "stub_websocket_server.hpp"

#include "common/with_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <mutex>
#include <thread>

namespace tessaport::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct StubWebSocketServer::Impl {
    Impl(std::vector<Frame> script, AfterScript after)
        : script(std::move(script)),
          after(after),
          acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          port(acceptor.local_endpoint().port())
    {
    }

    asio::awaitable<void> serve(tcp::socket socket)
    {
        websocket::stream<beast::tcp_stream> ws(std::move(socket));
        co_await ws.async_accept(asio::use_awaitable);
        for (const auto& frame : script) {
            // Sets the type of the messages written from here on, so it is set again for each
            // frame.
            ws.binary(frame.binary);
            co_await ws.async_write(asio::buffer(frame.data), asio::use_awaitable);
        }
        if (after == AfterScript::hangUp) {
            // Closes the TCP socket with no WebSocket close handshake, so the client sees a lost
            // connection and not an orderly end.
            beast::get_lowest_layer(ws).close();
            co_return;
        }
        for (;;) {
            beast::flat_buffer buffer;
            // Reading has to go on even if no frame is expected: Beast answers a close frame only
            // while a read is running.
            auto [failure, size] = co_await ws.async_read(buffer, withError);
            // Taken after the co_await and released at the end of each pass, so the lock is not
            // held while the coroutine is suspended.
            std::lock_guard lock(mutex);
            // Reported only after a proper close handshake; a client that just drops the
            // connection ends the loop without being counted.
            if (failure == websocket::error::closed) {
                ++closedByClient;
            }
            if (failure) {
                co_return;
            }
            // Binary frames are read and dropped.
            if (ws.got_text()) {
                received.push_back(beast::buffers_to_string(buffer.data()));
            }
        }
    }

    asio::awaitable<void> acceptLoop()
    {
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }

    std::vector<Frame> script;
    AfterScript after;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::uint16_t port;
    mutable std::mutex mutex;
    std::vector<std::string> received;
    int closedByClient = 0;
    std::thread thread;
};

StubWebSocketServer::StubWebSocketServer(std::vector<Frame> script, AfterScript after)
    : impl_(std::make_unique<Impl>(std::move(script), after))
{
    asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
    // The accept loop is queued before the thread starts, so run() finds work at once and does not
    // return early.
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

StubWebSocketServer::~StubWebSocketServer()
{
    impl_->io.stop();
    impl_->thread.join();
}

std::string StubWebSocketServer::url() const
{
    return "ws://127.0.0.1:" + std::to_string(impl_->port) + "/signal";
}

std::vector<std::string> StubWebSocketServer::received() const
{
    // Returns a copy made under the lock, a snapshot that frames arriving later do not change.
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

int StubWebSocketServer::closedByClient() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->closedByClient;
}

} // namespace tessaport::test
