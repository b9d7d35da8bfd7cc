#include "common/coroutine_group.hpp"

#include "common/wake_signal.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <list>

namespace tessaport {

namespace asio = boost::asio;

struct CoroutineGroup::State {
    explicit State(const asio::any_io_executor& executor) : emptied(executor) {}

    OnFailure onFailure;
    // One per running member: emitting it aborts what that member waits on.
    std::list<asio::cancellation_signal> signals;
    // Notified when the last member returns.
    WakeSignal emptied;
};

CoroutineGroup::CoroutineGroup(asio::any_io_executor executor, OnFailure onFailure)
    : executor_(std::move(executor)), state_(std::make_shared<State>(executor_))
{
    state_->onFailure = std::move(onFailure);
}

CoroutineGroup::~CoroutineGroup()
{
    // Members still running end on their own; nothing of theirs reaches a group that is gone.
    state_->onFailure = nullptr;
}

void CoroutineGroup::spawn(asio::awaitable<void> work)
{
    auto state = state_;
    auto signal = state->signals.emplace(state->signals.end());
    asio::co_spawn(executor_, member(state, std::move(work)),
                   asio::bind_cancellation_slot(signal->slot(), [state, signal](std::exception_ptr) {
                       state->signals.erase(signal);
                       if (state->signals.empty()) {
                           state->emptied.notify();
                       }
                   }));
}

asio::awaitable<void> CoroutineGroup::member(std::shared_ptr<State> state, asio::awaitable<void> work)
{
    // A cancel aborts only the wait under way: what a member does after it
    // (closing an item, a last progress report) still runs.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && state->onFailure) {
        state->onFailure(failure);
    }
}

void CoroutineGroup::cancel()
{
    for (auto& signal : state_->signals) {
        signal.emit(asio::cancellation_type::terminal);
    }
}

asio::awaitable<void> CoroutineGroup::join()
{
    auto state = state_;
    while (!state->signals.empty()) {
        co_await state->emptied.waitUntil(WakeSignal::Clock::time_point::max());
    }
}

bool CoroutineGroup::empty() const
{
    return state_->signals.empty();
}

} // namespace tessaport
