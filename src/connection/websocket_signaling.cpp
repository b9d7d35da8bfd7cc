/*
 * Carries signaling messages over one WebSocket, plain or over TLS, with Boost.Asio coroutines.
 * connect() looks up the host, opens the stream, then starts the read loop and sends what was
 * queued meanwhile. send() only encodes and queues; one writer at a time drains the queue in order
 * and, after close(), performs the closing handshake. The read loop hands decoded messages to
 * dispatch() and calls fail() when the connection ends without close(). They all share State,
 * whose plain flags have no lock, so calls and loops must not run in parallel.
 */
#include "connection/websocket_signaling.hpp"

#include "common/debug_log.hpp"
#include "common/with_error.hpp"
#include "connection/host_lookup.hpp"
#include "connection/signaling_log_line.hpp"
#include "connection/tls_client.hpp"
#include "connection/web_url.hpp"
#include "wire/signaling_message.hpp"
#include "wire/typed_message.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tessaport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Duration = std::chrono::steady_clock::duration;

using PlainWebSocket = websocket::stream<beast::tcp_stream>;
using SecureWebSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// A server that answers nothing, not even our pings, for this long is gone.
constexpr std::chrono::seconds idleLimit{60};
constexpr std::string_view closedFailure = "closed while connecting";

// One WebSocket connection, plain or over TLS.
class WebSocketConnection {
public:
    virtual ~WebSocketConnection() = default;

    // `limit` applies to each step anew: at 10 s, a wss connection may take up to about 30 s here
    // (TCP, TLS and WebSocket handshakes).
    virtual asio::awaitable<void> open(const HostLookup::Endpoints& endpoints, const WebUrl& url, Duration limit) = 0;
    // One call at a time, as Beast allows no overlapping writes; `text` must outlive the
    // operation.
    virtual asio::awaitable<void> write(const std::string& text) = 0;
    // The next text frame, or nullopt for a binary one. Throws when the connection ends.
    virtual asio::awaitable<std::optional<std::string>> read() = 0;
    // The closing handshake; its failure is of no interest.
    virtual asio::awaitable<void> close() = 0;
    // Drops the connection at once, ending every operation in progress.
    virtual void abort() = 0;
};

// The two stream kinds differ only in the TLS step of open(), picked at compile time because a
// plain stream has no TLS layer to call.
template <class Ws> class BasicWebSocketConnection final : public WebSocketConnection {
public:
    static constexpr bool secure = std::is_same_v<Ws, SecureWebSocket>;

    template <class... Args> explicit BasicWebSocketConnection(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    asio::awaitable<void> open(const HostLookup::Endpoints& endpoints, const WebUrl& url, Duration limit) override
    {
        auto& connection = beast::get_lowest_layer(ws_);
        connection.expires_after(limit);
        co_await connection.async_connect(endpoints, asio::use_awaitable);
        // Messages go out one after another (offer, then candidates): without this each waits on the
        // server's delayed acknowledgement of the one before, about 40 ms.
        connection.socket().set_option(asio::ip::tcp::no_delay(true));
        if constexpr (secure) {
            // The handshake uses the name, so it has to be set first.
            expectServerName(ws_.next_layer().native_handle(), url.host);
            // Restarts the timer. Otherwise a connect that took 7 s of 10 would leave the TLS
            // handshake only 3.
            connection.expires_after(limit);
            co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        }
        // From here the WebSocket's own limits apply.
        connection.expires_never();
        // `limit` bounds the opening and the closing handshake. With pings on, Beast sends one
        // after half the idle limit, 30 s of silence, so a quiet but living server is kept.
        ws_.set_option(websocket::stream_base::timeout{limit, idleLimit, true});
        co_await ws_.async_handshake(url.hostHeader(), url.target(), asio::use_awaitable);
    }

    asio::awaitable<void> write(const std::string& text) override
    {
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(text), asio::use_awaitable);
    }

    asio::awaitable<std::optional<std::string>> read() override
    {
        // A read gathers one whole message, fragments included, so a fresh buffer holds exactly
        // that message.
        beast::flat_buffer buffer;
        co_await ws_.async_read(buffer, asio::use_awaitable);
        if (!ws_.got_text()) {
            co_return std::nullopt;
        }
        co_return beast::buffers_to_string(buffer.data());
    }

    asio::awaitable<void> close() override
    {
        if (ws_.is_open()) {
            co_await ws_.async_close(websocket::close_code::normal, withError);
        }
    }

    // Closes the TCP socket without a WebSocket closing handshake; a pending open() then throws
    // into connect().
    void abort() override { beast::get_lowest_layer(ws_).close(); }

private:
    Ws ws_;
};

} // namespace

struct WebSocketSignaling::State {
    explicit State(const asio::any_io_executor& executor) : lookup(executor) {}

    HostLookup lookup;
    // Declared before `connection`, so it is destroyed after the TLS stream built on it.
    std::shared_ptr<asio::ssl::context> tls;
    std::unique_ptr<WebSocketConnection> connection;
    std::deque<std::string> outgoing;
    // Never reset: even after a failed connect() a new transport is needed.
    bool connectStarted = false;
    // Stays true after the connection ends, so it means "usable" only together with !closed.
    bool open = false;
    bool closed = false; // by close() or because the connection ended
    // Set from the spawning of a writer until its end, which keeps writers to one.
    bool writing = false;
};

// Opens nothing; the URL is not checked until connect().
WebSocketSignaling::WebSocketSignaling(asio::any_io_executor executor, std::string serverUrl, Duration stepLimit,
                                       std::string caFile)
    : executor_(executor),
      serverUrl_(std::move(serverUrl)),
      stepLimit_(stepLimit),
      caFile_(std::move(caFile)),
      state_(std::make_unique<State>(executor))
{
}

// Defaulted here because unique_ptr needs the complete State to delete it.
WebSocketSignaling::~WebSocketSignaling() = default;

bool WebSocketSignaling::isWebSocket() const
{
    return true;
}

// Returns without waiting for the write; a failed write reaches the log, not the caller.
void WebSocketSignaling::send(const SignalingMessage& message)
{
    logSend(message);
    if (state_->closed) {
        return;
    }
    SignalingMessage fromHere = message;
    fromHere.senderId = ownId();
    state_->outgoing.push_back(encodeTypedMessage(fromHere.type, signalingFields(fromHere)));
    startWriting();
}

asio::awaitable<void> WebSocketSignaling::connect()
{
    // The engine may drop its reference while this waits.
    auto self = shared_from_this();
    State& state = *state_;
    const auto throwIfClosed = [&state] {
        if (state.closed) throw std::runtime_error(std::string(closedFailure));
    };
    if (state.connectStarted) {
        throw std::logic_error("signaling connect() called twice");
    }
    state.connectStarted = true;
    throwIfClosed();
    const auto url = parseWebUrl(serverUrl_);
    if (!url || (url->scheme != "ws" && url->scheme != "wss")) {
        throw std::runtime_error("the signaling server URL is not a ws or wss URL");
    }
    const auto endpoints = co_await state.lookup.resolve(url->host, url->port, stepLimit_);
    // close() may have run during the lookup, when there was no connection yet for it to abort.
    throwIfClosed();
    if (url->secure) {
        state.tls = makeTlsClientContext(caFile_);
        state.connection = std::make_unique<BasicWebSocketConnection<SecureWebSocket>>(executor_, *state.tls);
    } else {
        state.connection = std::make_unique<BasicWebSocketConnection<PlainWebSocket>>(executor_);
    }
    // The connection is already stored in the state, so close() can abort it during this wait.
    co_await state.connection->open(endpoints, *url, stepLimit_);
    throwIfClosed();
    state.open = true;
    // Beast handles pings and close frames inside a read, so one has to be pending while the
    // connection lives.
    asio::co_spawn(executor_, readLoop(self), asio::detached);
    startWriting();
}

void WebSocketSignaling::close()
{
    State& state = *state_;
    if (state.closed) {
        return;
    }
    // Set before anything is stopped: connect() and both loops check it after their waits.
    state.closed = true;
    state.outgoing.clear();
    if (!state.open) {
        state.lookup.cancel();
        if (state.connection) {
            state.connection->abort();
        }
        return;
    }
    // The writer sends the closing handshake after the frame it may be writing now.
    if (!state.writing) {
        // The queue is empty by now, so this writer skips its loop and goes straight to the
        // closing handshake.
        state.writing = true;
        asio::co_spawn(executor_, writeLoop(shared_from_this()), asio::detached);
    }
}

void WebSocketSignaling::startWriting()
{
    State& state = *state_;
    if (state.open && !state.closed && !state.writing && !state.outgoing.empty()) {
        // Set before the spawn: of two send() calls in a row, the first starts the writer and the
        // second only queues.
        state.writing = true;
        asio::co_spawn(executor_, writeLoop(shared_from_this()), asio::detached);
    }
}

asio::awaitable<void> WebSocketSignaling::writeLoop([[maybe_unused]] std::shared_ptr<WebSocketSignaling> self)
{
    State& state = *state_;
    try {
        while (!state.closed && !state.outgoing.empty()) {
            // Taken out of the queue, so close() can clear that while this text is still being
            // written.
            const std::string text = std::move(state.outgoing.front());
            state.outgoing.pop_front();
            co_await state.connection->write(text);
        }
        if (state.closed) {
            co_await state.connection->close();
        }
    } catch (const std::exception& failure) {
        // The read loop sees the connection end as well and reports it.
        debugLog(std::string(kSendSignalingPrefix) + "write failed: " + failure.what());
    }
    // No wait lies between finding the queue empty and this line, so no message can slip in
    // without a writer.
    state.writing = false;
}

asio::awaitable<void> WebSocketSignaling::readLoop([[maybe_unused]] std::shared_ptr<WebSocketSignaling> self)
{
    State& state = *state_;
    std::string reason = "closed by the server";
    try {
        for (;;) {
            auto frame = co_await state.connection->read();
            // A frame that arrives after close() is not dispatched.
            if (state.closed) {
                break;
            }
            if (frame) {
                receive(*frame);
            }
        }
    } catch (const std::exception& failure) {
        reason = failure.what();
    }
    // After our own close() the end is expected and is not reported as a failure.
    if (state.closed) {
        co_return;
    }
    // Set before fail(), so a close() made in response returns at once and a send() queues
    // nothing.
    state.closed = true;
    state.outgoing.clear();
    debugLog(std::string(kReceiveSignalingPrefix) + "connection lost: " + reason);
    fail();
}

// An undecodable frame costs only itself; the connection stays up.
void WebSocketSignaling::receive(const std::string& text)
{
    auto message = decodeTypedMessage(text);
    if (!message) {
        debugLog(std::string(kReceiveSignalingPrefix) + "dropped a frame that is not a typed message");
        return;
    }
    dispatch(readSignalingMessage(std::move(message->type), message->fields));
}

} // namespace tessaport
