/*
 * Runs a loopback WebSocket server on a thread of its own. acceptLoop numbers the connections and
 * starts one serve coroutine for each; serve hands incoming text to onFrame, while send queues
 * outgoing text that flush writes. The connections and their flags have no lock and belong to the
 * loop thread, so a test thread reaches send through runOnLoop.
 */
#include "signaling_relay.hpp"

#include "common/with_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <future>
#include <map>
#include <thread>

namespace tessaport::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct SignalingRelay::Impl {
    struct Connection {
        explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}
        websocket::stream<beast::tcp_stream> ws;
        bool open = false;
        // True while a coroutine from flush drains the outbox: a Beast stream allows only one
        // async_write at a time.
        bool writing = false;
        std::deque<std::string> outbox;
    };

    // Port 0 lets the system pick a free port, which is then read back. Members initialise in
    // declaration order, so io must stay before acceptor, and acceptor before port.
    explicit Impl(OnFrame onFrame)
        : onFrame(std::move(onFrame)),
          acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          port(acceptor.local_endpoint().port())
    {
    }

    // An unknown number inserts a null pointer, so callers test the slot before using it.
    std::shared_ptr<Connection>& connection(int number) { return connections[number]; }

    void flush(const std::shared_ptr<Connection>& c)
    {
        if (!c || !c->open || c->writing || c->outbox.empty()) return;
        c->writing = true;
        asio::co_spawn(
            io,
            [c]() -> asio::awaitable<void> {
                // Looks at the outbox again after each write, so frames queued meanwhile go out in
                // order from this same coroutine.
                while (!c->outbox.empty()) {
                    // Moved into the coroutine's frame because the buffer must live until the
                    // write ends, while send may change the deque.
                    const std::string text = std::move(c->outbox.front());
                    c->outbox.pop_front();
                    auto [failure, size] = co_await c->ws.async_write(asio::buffer(text), withError);
                    if (failure) break;
                }
                c->writing = false;
            },
            asio::detached);
    }

    asio::awaitable<void> serve(int number, std::shared_ptr<Connection> c)
    {
        co_await c->ws.async_accept(asio::use_awaitable);
        c->open = true;
        // Sends what was queued before the handshake finished; until then flush returned without
        // writing.
        flush(c);
        for (;;) {
            beast::flat_buffer buffer;
            auto [failure, size] = co_await c->ws.async_read(buffer, withError);
            if (failure) co_return;
            if (c->ws.got_text()) onFrame(number, beast::buffers_to_string(buffer.data()));
        }
    }

    asio::awaitable<void> acceptLoop()
    {
        for (int number = 0;; ++number) {
            tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            auto& slot = connection(number);
            // If send(1, ...) ran before the second accept, slot 1 holds a placeholder; its frames
            // move to the connection that has the real socket.
            auto waiting = slot ? std::move(slot->outbox) : std::deque<std::string>();
            slot = std::make_shared<Connection>(std::move(socket));
            slot->outbox = std::move(waiting);
            asio::co_spawn(io, serve(number, slot), asio::detached);
        }
    }

    OnFrame onFrame;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::uint16_t port;
    std::map<int, std::shared_ptr<Connection>> connections;
    std::thread thread;
};

SignalingRelay::SignalingRelay(OnFrame onFrame) : impl_(std::make_unique<Impl>(std::move(onFrame)))
{
    asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
    // The pending accept keeps run() from returning, so no work guard is needed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

SignalingRelay::~SignalingRelay()
{
    // Stops without waiting for open reads; the join then makes sure no handler still uses Impl
    // when it is destroyed.
    impl_->io.stop();
    impl_->thread.join();
}

std::string SignalingRelay::url() const
{
    return "ws://127.0.0.1:" + std::to_string(impl_->port) + "/signal";
}

boost::asio::any_io_executor SignalingRelay::executor() const
{
    return impl_->io.get_executor();
}

void SignalingRelay::send(int to, std::string text)
{
    auto& slot = impl_->connection(to);
    if (!slot) {
        // Not accepted yet: a placeholder keeps the frames.
        slot = std::make_shared<Impl::Connection>(tcp::socket(impl_->io));
    }
    slot->outbox.push_back(std::move(text));
    impl_->flush(slot);
}

void SignalingRelay::runOnLoop(const std::function<void()>& work)
{
    // Call from another thread only: on the loop itself, wait() would block the very thread that
    // has to run the posted work.
    std::promise<void> done;
    asio::post(impl_->io, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace tessaport::test
