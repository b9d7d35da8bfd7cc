/*
 * Turns a lookup that cannot be interrupted into a wait that can. resolve() starts the lookup,
 * then waits on a timer; the answer's handler and cancel() both cut that wait short by cancelling
 * the timer. The `answered` flag then tells an answer from a timeout or a cancel.
 */
#include "connection/host_lookup.hpp"

#include "common/with_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace tessaport {

namespace asio = boost::asio;

// Held by the coroutine and by the resolver's handler, so a handler that runs after resolve() has
// ended still writes to live memory.
struct HostLookup::Pending {
    explicit Pending(const asio::any_io_executor& executor) : resolver(executor), deadline(executor) {}

    asio::ip::tcp::resolver resolver;
    asio::steady_timer deadline;
    bool answered = false;
    boost::system::error_code failure;
    Endpoints endpoints;
};

HostLookup::HostLookup(asio::any_io_executor executor) : executor_(std::move(executor))
{
}

HostLookup::~HostLookup() = default;

asio::awaitable<HostLookup::Endpoints> HostLookup::resolve(std::string host, std::string port,
                                                           std::chrono::steady_clock::duration limit)
{
    if (cancelled_) {
        throw std::runtime_error("cancelled");
    }
    auto pending = std::make_shared<Pending>(executor_);
    pending_ = pending;
    pending->deadline.expires_after(limit);
    pending->resolver.async_resolve(host, port,
                                    [pending](const boost::system::error_code& failure, Endpoints endpoints) {
                                        pending->answered = true;
                                        pending->failure = failure;
                                        pending->endpoints = std::move(endpoints);
                                        pending->deadline.cancel();
                                    });
    // Ends with the answer, at the limit or by cancel().
    co_await pending->deadline.async_wait(withError);
    // A later resolve() may have put its own lookup here, which must stay within cancel()'s reach.
    if (pending_ == pending) {
        pending_.reset();
    }
    // With a limit of 10 s and an answer after 2 s, the wait ends at 2 s with the flag set. An
    // answer that is already in wins over a cancel().
    if (!pending->answered) {
        pending->resolver.cancel();
        if (cancelled_) {
            throw std::runtime_error("cancelled");
        }
        // A lookup that never answers is a network away, like one that fails.
        throw boost::system::system_error(boost::asio::error::timed_out, "name lookup of " + host);
    }
    if (pending->failure) {
        throw boost::system::system_error(pending->failure, "name lookup of " + host);
    }
    co_return std::move(pending->endpoints);
}

void HostLookup::cancel()
{
    cancelled_ = true;
    if (pending_) {
        pending_->deadline.cancel();
    }
}

} // namespace tessaport
