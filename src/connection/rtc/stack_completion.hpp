#pragma once

#include "connection/rtc/event_poster.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessaport {

// The outcome of one asynchronous call into the WebRTC stack. The stack
// completes it on its own thread; the waiting coroutine resumes on the event
// loop. A call the stack drops without an outcome fails instead of hanging.
template <typename T> class StackCompletion {
public:
    using Handler = std::function<void(std::exception_ptr, T)>;

    StackCompletion(EventPoster poster, Handler handler) : poster_(std::move(poster)), handler_(std::move(handler)) {}
    StackCompletion(const StackCompletion&) = delete;
    StackCompletion& operator=(const StackCompletion&) = delete;
    ~StackCompletion() { fail("dropped by the WebRTC stack"); }

    void succeed(T value) { finish(nullptr, std::move(value)); }

    void fail(const std::string& message) { finish(std::make_exception_ptr(std::runtime_error(message)), T{}); }

private:
    void finish(std::exception_ptr error, T value)
    {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            handler = std::exchange(handler_, nullptr);
        }
        if (handler) {
            poster_.post([handler = std::move(handler), error, value = std::move(value)]() mutable {
                handler(error, std::move(value));
            });
        }
    }

    EventPoster poster_;
    std::mutex mutex_;
    Handler handler_;
};

template <typename T> using StackCall = std::function<void(std::shared_ptr<StackCompletion<T>>)>;

// Starts a call into the stack and waits for its completion. `start` must not
// throw; it hands the completion to whatever the stack calls back. Both
// arguments are taken by reference and must outlive the wait (callers pass
// named locals: temporaries inside co_await expressions are not safe with
// every compiler in use).
template <typename T> boost::asio::awaitable<T> awaitStack(const EventPoster& poster, const StackCall<T>& start)
{
    auto initiation = [&poster, &start](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        start(std::make_shared<StackCompletion<T>>(
            poster, [shared](std::exception_ptr error, T value) { std::move (*shared)(error, std::move(value)); }));
    };
    T result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
        initiation, boost::asio::use_awaitable);
    co_return result;
}

} // namespace tessaport
