/*
 * Settles how one attempt ends and winds it down. end(), fail() and exceptions escaping a spawned
 * coroutine meet in decide(), where the first outcome wins and wakes run(). run() then awaits the
 * last step, sits out the delay unless the peer closes, calls onClose, and joins the group before
 * returning the outcome.
 */
#include "transfer/attempt.hpp"

#include "common/debug_log.hpp"

#include <string>

namespace tessaport {

namespace asio = boost::asio;

Attempt::Attempt(asio::any_io_executor executor, TaskError unexpected)
    : unexpected_(unexpected),
      group_(executor,
             [this](std::exception_ptr failure) {
                 // A kind of its own, never disconnected: the same fault would come back on every retry.
                 const std::string why = "attempt task failed: " + exceptionText(failure);
                 fail(unexpected_, why, std::chrono::milliseconds(500), lastStep ? lastStep() : std::nullopt);
             }),
      decided_(executor)
{
}

Attempt::~Attempt() = default;

void Attempt::spawn(asio::awaitable<void> work)
{
    group_.spawn(std::move(work));
}

bool Attempt::end(TaskResult result, std::chrono::milliseconds delay, std::optional<asio::awaitable<void>> last)
{
    return decide(AttemptOutcome{result, std::nullopt}, delay, std::move(last));
}

bool Attempt::fail(TaskError kind, std::string_view why, std::chrono::milliseconds delay,
                   std::optional<asio::awaitable<void>> last)
{
    // Tested here as well as in decide(), so that a failure arriving too late is not logged.
    if (ending()) {
        return false;
    }
    debugLog(std::string(why));
    return decide(AttemptOutcome{TaskResult::failed, kind}, delay, std::move(last));
}

bool Attempt::decide(AttemptOutcome outcome, std::chrono::milliseconds delay, std::optional<asio::awaitable<void>> last)
{
    if (ending()) {
        return false;
    }
    // Stored before anyone is told: run() loops on outcome_, and an onEnding callback that calls
    // end() or fail() again is turned away.
    outcome_ = outcome;
    delay_ = delay;
    last_ = std::move(last);
    decided_.notify();
    if (onEnding) {
        onEnding();
    }
    return true;
}

void Attempt::peerClosed()
{
    peerClosed_ = true;
    decided_.notify();
}

asio::awaitable<AttemptOutcome> Attempt::run()
{
    while (!outcome_) {
        co_await decided_.waitUntil(WakeSignal::Clock::time_point::max());
    }
    if (last_) {
        auto last = std::move(*last_);
        last_.reset();
        co_await std::move(last);
    }
    // Counted from the end of the last step: with a 500 ms delay, a notice that took 200 ms puts
    // the close about 700 ms after the decision, or sooner if the peer closes.
    const auto delayEnd = WakeSignal::Clock::now() + delay_;
    while (!peerClosed_ && WakeSignal::Clock::now() < delayEnd) {
        co_await decided_.waitUntil(delayEnd);
    }
    debugLog("close: " + std::string(toString(outcome_->result)));
    // Set before the callback, so closed() is already true inside onClose and stays true if it
    // throws.
    closed_ = true;
    if (onClose) {
        try {
            onClose();
        } catch (const std::exception& failure) {
            // The attempt ends all the same; what was not closed goes with it.
            debugLog(std::string("teardown failed: ") + failure.what());
        }
    }
    // The attempt's loops and timers stop before the next attempt may start.
    group_.cancel();
    co_await group_.join();
    co_return *outcome_;
}

} // namespace tessaport
