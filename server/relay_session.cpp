/*
 * Runs one device's WebSocket as two coroutines that share an outbox, a close reason and a wake-up
 * timer. The read loop in run() passes text frames to the store, while deliver() and close(),
 * called from the store's side, merely change the shared state and cancel the timer. The write
 * loop wakes on that, sends what is queued and performs the close. When reading ends, run()
 * detaches from the store, stops the write loop and gives back the claim on the code.
 */
#include "server/relay_session.hpp"

#include "common/with_error.hpp"
#include "server/relay_peer.hpp"
#include "server/server_state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <spdlog/spdlog.h>

#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace tessaport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr std::string_view replacedReason = "replaced";
constexpr std::string_view overrunReason = "not reading";
constexpr std::string_view unavailableReason = "service unavailable";

std::string_view describe(RelayOutcome outcome)
{
    switch (outcome) {
    case RelayOutcome::passed:
        return "passed";
    case RelayOutcome::queued:
        return "queued";
    case RelayOutcome::droppedNotJson:
        return "dropped, not a JSON object";
    case RelayOutcome::droppedWrongKey:
        return "dropped, wrong key";
    case RelayOutcome::droppedQueueFull:
        return "dropped, queue full";
    case RelayOutcome::droppedReplaced:
        return "dropped, connection replaced";
    case RelayOutcome::droppedPeerLeft:
        return "dropped, its peer has left";
    }
    return "unknown";
}

// One device's WebSocket. A read loop hands frames to the hub; a write loop
// sends what the hub delivers, one frame at a time, and closes on request.
template <class Stream>
class RelaySession final : public RelayPeer, public std::enable_shared_from_this<RelaySession<Stream>> {
public:
    RelaySession(Stream&& stream, ServerState& state, TicketClaim claim, std::string client)
        : ws_(std::move(stream)),
          wake_(ws_.get_executor()),
          state_(state),
          claim_(std::move(claim)),
          client_(std::move(client))
    {
    }

    // Covers a session destroyed before run() has released the code; after a normal run this does
    // nothing.
    ~RelaySession() override { releaseCode(); }

    // The session must already be owned by a shared_ptr, since both the write loop and the weak
    // pointer given to the store are derived from it.
    asio::awaitable<void> run(UpgradeRequest request)
    {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // The WebSocket stream has its own timeouts, set just above; the TCP stream's timer must
        // be off or it would cut the connection independently of them.
        beast::get_lowest_layer(ws_).expires_never();
        // A longer message makes the read fail, which ends the read loop.
        ws_.read_message_max(state_.config.limits.maxFrameBytes);
        // The upgrade request has already been read from the stream, so it is passed in here
        // rather than read again.
        auto [acceptError] = co_await ws_.async_accept(request, withError);
        if (acceptError) {
            releaseCode();
            co_return;
        }

        // Started before attach(), so that a close requested when the store is unavailable has a
        // loop to carry it out. The captured pointer keeps the session alive until the write loop
        // ends, even if run() has returned by then.
        asio::co_spawn(
            ws_.get_executor(), [self = this->shared_from_this()] { return self->writeLoop(); }, asio::detached);
        try {
            // The store gets a weak pointer, so being attached does not prolong the session's
            // life.
            std::weak_ptr<RelayPeer> self = this->weak_from_this();
            membership_ = co_await state_.store->attach(claim_.code, claim_.role, std::move(self));
            state_.config.log->info("code #{}: {} connected from {}", claim_.serial, toString(claim_.role), client_);
        } catch (const StoreUnavailable&) {
            // The read loop below still has to run: it receives the other side's answer to the
            // close. With the close reason set, no frame is relayed under the membership that was
            // not obtained.
            close(RelayCloseReason::unavailable);
        }

        beast::flat_buffer buffer;
        for (;;) {
            auto [readError, bytes] = co_await ws_.async_read(buffer, withError);
            if (readError) {
                break;
            }
            // Frames that come after a close was asked for are read only to see the close through.
            if (ws_.got_text() && !closeReason_) {
                try {
                    std::string text = beast::buffers_to_string(buffer.data());
                    const auto outcome = co_await state_.store->relay(membership_, std::move(text));
                    state_.config.log->debug("code #{}: frame from {} {}", claim_.serial, toString(claim_.role),
                                             describe(outcome));
                } catch (const StoreUnavailable&) {
                    close(RelayCloseReason::unavailable);
                }
            }
            // Reads append to the buffer, so without this the next frame would arrive glued to the
            // one before.
            buffer.consume(buffer.size());
        }

        state_.store->detach(membership_);
        // Set before the timer is cancelled, so that the write loop finds it when it wakes and
        // leaves instead of waiting again.
        finished_ = true;
        wake_.cancel();
        releaseCode();
        state_.config.log->info("code #{}: {} disconnected", claim_.serial, toString(claim_.role));
    }

    void deliver(std::string text) override
    {
        if (finished_ || closeReason_) {
            return;
        }
        const auto& limits = state_.config.limits;
        // Counts the frames still waiting, not the one being written. The frame that would exceed
        // a limit is discarded together with the rest of the outbox, and the connection is closed:
        // a gap in the exchange would go unnoticed by the device.
        if (outbox_.size() >= limits.maxQueuedMessages || outboxBytes_ + text.size() > limits.maxQueuedBytes) {
            state_.config.log->warn("code #{}: {} does not read its frames, closing", claim_.serial,
                                    toString(claim_.role));
            requestClose(websocket::close_reason(websocket::close_code::policy_error, overrunReason));
            return;
        }
        outboxBytes_ += text.size();
        outbox_.push_back(std::move(text));
        wake_.cancel();
    }

    void close(RelayCloseReason reason) override
    {
        if (reason == RelayCloseReason::replaced) {
            state_.config.log->info("code #{}: {} replaced by a newer connection", claim_.serial,
                                    toString(claim_.role));
            requestClose(websocket::close_reason(websocket::close_code::normal, replacedReason));
        } else {
            state_.config.log->warn("code #{}: {} closed, the shared state is unreachable", claim_.serial,
                                    toString(claim_.role));
            requestClose(websocket::close_reason(websocket::close_code::try_again_later, unavailableReason));
        }
    }

private:
    // The one place that writes frames, because the stream allows a single outstanding write at a
    // time. A close request is looked at before the outbox, so it takes effect as soon as the
    // write in progress is done.
    asio::awaitable<void> writeLoop()
    {
        // The timer serves as a signal, not a clock: with the farthest possible expiry, the wait
        // ends by cancel(). The loop then checks the state afresh, so a cancel() during a write,
        // when nothing is waiting, loses nothing.
        wake_.expires_at(asio::steady_timer::time_point::max());
        while (!finished_) {
            if (closeReason_) {
                co_await ws_.async_close(*closeReason_, withError);
                break;
            }
            if (outbox_.empty()) {
                co_await wake_.async_wait(withError);
                continue;
            }
            // Moved out of the outbox because the buffer must stay valid until the write
            // completes, and requestClose() may clear the outbox meanwhile.
            const std::string text = std::move(outbox_.front());
            outbox_.pop_front();
            outboxBytes_ -= text.size();
            ws_.text(true);
            auto [writeError, bytes] = co_await ws_.async_write(asio::buffer(text), withError);
            if (writeError) {
                break;
            }
        }
    }

    // The first reason wins: a connection closed as replaced keeps that reason even if the store
    // becomes unavailable before the close is sent. Frames still queued are dropped, and deliver()
    // takes no more from here on.
    void requestClose(websocket::close_reason reason)
    {
        if (finished_ || closeReason_) {
            return;
        }
        closeReason_ = std::move(reason);
        outbox_.clear();
        outboxBytes_ = 0;
        wake_.cancel();
    }

    // Reached from a failed accept, from the end of run() and from the destructor; the flag makes
    // sure the store is told once per claim.
    void releaseCode()
    {
        if (!codeReleased_) {
            codeReleased_ = true;
            state_.store->connectionClosed(claim_.code, claim_.role);
        }
    }

    websocket::stream<Stream> ws_;
    asio::steady_timer wake_;
    // Held by reference, so the server state must outlive the session, including its destructor,
    // which still calls the store.
    ServerState& state_;
    TicketClaim claim_;
    std::string client_;
    RelayMembership membership_;
    std::deque<std::string> outbox_;
    std::size_t outboxBytes_ = 0;
    std::optional<websocket::close_reason> closeReason_;
    bool finished_ = false;
    bool codeReleased_ = false;
};

// Holds the session for as long as run() is suspended. The plain and TLS overloads below both come
// here, differing just in the stream type.
template <class Stream>
asio::awaitable<void> relay(Stream stream, UpgradeRequest request, TicketClaim claim, ServerState& state,
                            std::string client)
{
    const auto session =
        std::make_shared<RelaySession<Stream>>(std::move(stream), state, std::move(claim), std::move(client));
    co_await session->run(std::move(request));
}

} // namespace

asio::awaitable<void> runRelaySession(beast::tcp_stream stream, UpgradeRequest request, TicketClaim claim,
                                      ServerState& state, std::string client)
{
    return relay(std::move(stream), std::move(request), std::move(claim), state, std::move(client));
}

asio::awaitable<void> runRelaySession(beast::ssl_stream<beast::tcp_stream> stream, UpgradeRequest request,
                                      TicketClaim claim, ServerState& state, std::string client)
{
    return relay(std::move(stream), std::move(request), std::move(claim), state, std::move(client));
}

} // namespace tessaport
