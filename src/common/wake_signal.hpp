#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <set>

namespace tessaport {

// Lets coroutines on the event loop wait until something changes, bounded by a
// deadline: a wait ends at the deadline or at the next notify(), whichever is first.
// Only for use on the loop's own thread.
class WakeSignal {
public:
    using Clock = std::chrono::steady_clock;

    explicit WakeSignal(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    boost::asio::awaitable<void> waitUntil(Clock::time_point deadline);
    boost::asio::awaitable<void> waitFor(Clock::duration limit) { return waitUntil(Clock::now() + limit); }
    // Wakes every coroutine that is waiting now.
    void notify();

private:
    boost::asio::any_io_executor executor_;
    std::set<boost::asio::steady_timer*> waiters_;
};

} // namespace tessaport
