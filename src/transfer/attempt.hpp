#pragma once

#include "common/coroutine_group.hpp"
#include "common/wake_signal.hpp"
#include "transfer/task_model.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tessaport {

// How one attempt ended.
struct AttemptOutcome {
    TaskResult result = TaskResult::failed;
    std::optional<TaskError> error;
};

// One try to move the items over one link. It owns the coroutines that serve
// it, as one group; its outcome is decided once, by whichever side ends it
// first, and it ends after that outcome's last step and delay: it closes what
// was set up for it, cancels its coroutines and waits for all of them.
class Attempt {
public:
    // `unexpected`: the error kind when an exception escapes one of its coroutines.
    Attempt(boost::asio::any_io_executor executor, TaskError unexpected);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    // Starts a coroutine of this attempt. Whatever escapes it fails the
    // attempt with the unexpected kind (after lastStep, when one is set).
    void spawn(boost::asio::awaitable<void> work);

    // Decides the outcome unless one is decided already; `last` (a notice to
    // the peer) runs first, then the delay. False when it came too late.
    bool end(TaskResult result, std::chrono::milliseconds delay = {},
             std::optional<boost::asio::awaitable<void>> last = std::nullopt);
    // The one way an attempt fails.
    bool fail(TaskError kind, std::string_view why, std::chrono::milliseconds delay = {},
              std::optional<boost::asio::awaitable<void>> last = std::nullopt);
    // The peer has closed the link. The delay after an outcome only lets the
    // last notice reach the peer, so it ends here.
    void peerClosed();
    // The outcome is decided: the attempt is on its way out.
    bool ending() const { return outcome_.has_value(); }
    // What was set up for it has been closed.
    bool closed() const { return closed_; }

    // The link has opened: the set-up steps can let go of what only they needed.
    std::function<void()> onLinkOpen;
    // Runs when the outcome is decided (the engine stops its queues).
    std::function<void()> onEnding;
    // Closes what was set up for the attempt; runs once, before its
    // coroutines are cancelled and awaited.
    std::function<void()> onClose;
    // The notice that goes with a failure from an escaped exception.
    std::function<std::optional<boost::asio::awaitable<void>>()> lastStep;

    // Until the outcome, its last step and delay; then the close, and every
    // coroutine of the attempt has returned.
    boost::asio::awaitable<AttemptOutcome> run();

private:
    bool decide(AttemptOutcome outcome, std::chrono::milliseconds delay,
                std::optional<boost::asio::awaitable<void>> last);

    TaskError unexpected_;
    CoroutineGroup group_;
    std::optional<AttemptOutcome> outcome_;
    std::chrono::milliseconds delay_{0};
    std::optional<boost::asio::awaitable<void>> last_;
    // Wakes run() when the outcome is decided, and when the peer closes.
    WakeSignal decided_;
    bool peerClosed_ = false;
    bool closed_ = false;
};

} // namespace tessaport
