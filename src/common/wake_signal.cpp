/*
 * Implements each wait as a timer in the waiting coroutine's own frame, registered in a shared set
 * so that notify() can cancel it early.
 */
#include "common/wake_signal.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessaport {

boost::asio::awaitable<void> WakeSignal::waitUntil(Clock::time_point deadline)
{
    boost::asio::steady_timer timer(executor_, deadline);
    waiters_.insert(&timer);
    // Expiry and cancellation both end the wait without throwing, so callers must check their
    // condition again.
    boost::system::error_code ignored;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    waiters_.erase(&timer);
}

void WakeSignal::notify()
{
    // cancel() only queues the completions; no coroutine resumes and erases its timer during this
    // loop.
    for (auto* timer : waiters_) {
        timer->cancel();
    }
}

} // namespace tessaport
